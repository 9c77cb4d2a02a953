#include "protocol.hpp"

#include <atomic>
#include <exception>

#include "accounts.hpp"
#include "client_address.hpp"
#include "records.hpp"

namespace vorlane::service {

namespace {

// Texts an operator may see in the panel's message box.
constexpr std::string_view kInvalidRequest = "Requisição inválida.";
constexpr std::string_view kUnknownAction = "Ação desconhecida.";
constexpr std::string_view kWrongCredentials = "Usuário ou senha inválidos.";
constexpr std::string_view kUnknownPanel = "Painel não encontrado.";
constexpr std::string_view kUnknownKind = "Tipo de dado desconhecido.";
constexpr std::string_view kInternalError = "Erro interno do serviço. Tente novamente.";

constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kUnauthorized = 401;
constexpr int kNotFound = 404;
constexpr int kTooManyRequests = 429;
constexpr int kInternal = 500;

// The named text field of an object, or nothing when it is missing or is not
// a text.
const std::string* text_field(const Json& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return nullptr;
    }
    return &found->get_ref<const std::string&>();
}

// Whether a user name and password are within the lengths an account can
// have. Longer ones open nothing, and are turned away before the throttle
// keeps the name as a key or a check keeps a copy of either.
bool within_bounds(std::string_view user_name, std::string_view password) {
    return user_name.size() <= kLongestUserNameBytes && password.size() <= kLongestPasswordBytes;
}

// One sign-in attempt the throttle let begin. It ends as a failure or a
// success once its password is checked; an attempt never checked (the
// service was too busy, the client left, or the service stopped first) is
// withdrawn when the last copy of its check goes, so none is left begun.
class ThrottledAttempt {
  public:
    ThrottledAttempt(LoginThrottle& throttle, std::string_view user_name, std::string_view address)
        : throttle_(throttle), user_name_(user_name), address_(address) {}
    ~ThrottledAttempt() { withdraw(); }
    ThrottledAttempt(const ThrottledAttempt&) = delete;
    ThrottledAttempt& operator=(const ThrottledAttempt&) = delete;

    const std::string& user_name() const { return user_name_; }
    const std::string& address() const { return address_; }

    void failed() {
        if (!ended_.exchange(true)) {
            throttle_.attempt_failed(user_name_, address_);
        }
    }
    void succeeded() {
        if (!ended_.exchange(true)) {
            throttle_.attempt_succeeded(user_name_, address_);
        }
    }
    void withdraw() {
        if (!ended_.exchange(true)) {
            throttle_.withdraw_attempt(user_name_, address_);
        }
    }

  private:
    LoginThrottle& throttle_;
    std::string user_name_;
    std::string address_;
    std::atomic<bool> ended_{false};
};

// Counts `bytes` more as held by the handling's password check, if it waits
// for one.
Handling holding(Handling handling, std::size_t bytes) {
    if (auto* check = std::get_if<PasswordCheck>(&handling)) {
        check->held_bytes += bytes;
    }
    return handling;
}

Answer success_answer(Json fields = Json::object()) {
    Json body = Json::object();
    body["success"] = true;
    for (auto& [name, value] : fields.items()) {
        body[name] = std::move(value);
    }
    return Answer{kOk, std::move(body), {}};
}

}  // namespace

std::string Answer::text() const {
    return shared_text ? *shared_text : dump_json(body);
}

Answer failure_answer(int status, std::string_view error) {
    Json body = Json::object();
    body["success"] = false;
    body["error"] = std::string(error);
    return Answer{status, std::move(body), {}};
}

PanelProtocol::PanelProtocol(Storage& storage, const PasswordHasher& passwords,
                             LoginThrottle& throttle, Logger log_internal_error)
    : storage_(storage),
      passwords_(passwords),
      throttle_(throttle),
      log_internal_error_(std::move(log_internal_error)) {}

Answer PanelProtocol::handle(std::string_view request_body, std::string_view client_address) {
    Handling handling = start(request_body, client_address);
    if (auto* check = std::get_if<PasswordCheck>(&handling)) {
        return check->run();
    }
    return std::get<Answer>(std::move(handling));
}

Handling PanelProtocol::start(std::string_view request_body, std::string_view client_address) {
    return start(request_body, client_address, {});
}

Handling PanelProtocol::start(std::string_view request_body, std::string_view client_address,
                              std::string_view user_agent) {
    try {
        auto request = parse_json_request(request_body);
        if (!request || !request.value().is_object()) {
            return failure_answer(kBadRequest, kInvalidRequest);
        }
        return dispatch(request.value(), client_address, user_agent);
    } catch (const std::exception& exception) {
        return internal_error(Error{exception.what()});
    }
}

Handling PanelProtocol::dispatch(const Json& request, std::string_view client_address,
                                 std::string_view user_agent) {
    const std::string* action = text_field(request, "acao");
    if (action == nullptr) {
        return failure_answer(kBadRequest, kInvalidRequest);
    }
    if (*action == "login_painel") {
        return sign_in(request, client_address, user_agent);
    }
    if (*action == "ler_dados_painel") {
        return read_panel_data(request, client_address, user_agent);
    }
    if (*action == "sincronizar") {
        return upload_strip(request, client_address);
    }
    if (*action == "enviar_atendimentos") {
        return receive_records(request, client_address);
    }
    return failure_answer(kBadRequest, kUnknownAction);
}

std::shared_ptr<const std::string> PanelProtocol::poll_answer(
    std::int64_t account_id, std::shared_ptr<const std::string> records) {
    std::lock_guard lock(poll_answers_mutex_);
    PollAnswer& cached = poll_answers_[account_id];
    if (cached.records != records) {
        constexpr std::string_view kHead = R"({"success":true,"data":)";
        std::string text;
        text.reserve(kHead.size() + records->size() + 1);
        text += kHead;
        text += *records;
        text += '}';
        cached =
            PollAnswer{std::move(records), std::make_shared<const std::string>(std::move(text))};
    }
    return cached.text;
}

Answer PanelProtocol::internal_error(const Error& error) {
    if (log_internal_error_) {
        log_internal_error_(error.message);
    }
    return failure_answer(kInternal, kInternalError);
}

Handling PanelProtocol::check_credentials(std::optional<Account> account,
                                          std::string_view user_name, std::string_view password,
                                          std::string_view client_address, AfterCheck then) {
    // Counted by its group, so that an IPv6 client cannot pass for many by
    // taking another address of its own /64 for every attempt.
    const std::string counted = counting_group(client_address);
    const auto wait = throttle_.begin_attempt(user_name, counted);
    if (wait.count() > 0) {
        return failure_answer(
            kTooManyRequests,
            "Muitas tentativas. Aguarde " + std::to_string(wait.count()) + " s e tente novamente.");
    }
    // The check runs later, maybe on another thread, when the request's
    // texts are gone: it keeps its own copies.
    auto attempt = std::make_shared<ThrottledAttempt>(throttle_, user_name, counted);
    PasswordCheck check;
    check.held_bytes = user_name.size() + password.size() + client_address.size();
    check.withdraw = [attempt] { attempt->withdraw(); };
    check.from_known_address = [this, attempt] {
        return throttle_.signed_in_from(attempt->user_name(), attempt->address());
    };
    check.run = [this, attempt, account = std::move(account), password = std::string(password),
                 then = std::move(then)]() -> Answer {
        // The password is hashed whether or not the account exists and
        // whether or not the name matches, so the time taken tells nothing
        // about either.
        bool matches = false;
        if (account.has_value()) {
            const bool password_ok = passwords_.verify(account->password_hash, password);
            matches =
                equal_in_constant_time(account->user_name, attempt->user_name()) && password_ok;
        } else {
            passwords_.verify_nothing(password);
        }
        if (!matches) {
            attempt->failed();
            return failure_answer(kUnauthorized, kWrongCredentials);
        }
        attempt->succeeded();
        try {
            return then(*account);
        } catch (const std::exception& exception) {
            return internal_error(Error{exception.what()});
        }
    };
    return check;
}

Handling PanelProtocol::check_sign_in(std::string_view user_name, std::string_view password,
                                      std::string_view client_address, AfterCheck then) {
    if (!within_bounds(user_name, password)) {
        return failure_answer(kUnauthorized, kWrongCredentials);
    }
    auto account = storage_.find_account_by_user(user_name);
    if (!account) {
        return internal_error(account.error());
    }
    return check_credentials(std::move(account).value(), user_name, password, client_address,
                             std::move(then));
}

Handling PanelProtocol::sign_in(const Json& request, std::string_view client_address,
                                std::string_view user_agent) {
    const std::string* user_name = text_field(request, "user");
    const std::string* password = text_field(request, "pass");
    if (user_name == nullptr || password == nullptr) {
        return failure_answer(kBadRequest, kInvalidRequest);
    }
    return check_sign_in(*user_name, *password, client_address,
                         [this, address = std::string(client_address),
                          agent = std::string(user_agent)](const Account& found) {
                             if (sighting_) {
                                 sighting_(found, address, agent, true);
                             }
                             return success_answer({{"slug", found.slug}});
                         });
}

Handling PanelProtocol::authenticate(const Json& auth, std::string_view client_address,
                                     AfterCheck then) {
    const std::string* slug = text_field(auth, "slug");
    const std::string* user_name = text_field(auth, "user");
    const std::string* password = text_field(auth, "pass");
    if (slug == nullptr || user_name == nullptr || password == nullptr) {
        return failure_answer(kBadRequest, kInvalidRequest);
    }
    if (!within_bounds(*user_name, *password)) {
        return failure_answer(kUnauthorized, kWrongCredentials);
    }
    auto account = storage_.find_account_by_slug(*slug);
    if (!account) {
        return internal_error(account.error());
    }
    return check_credentials(std::move(account).value(), *user_name, *password, client_address,
                             std::move(then));
}

Answer PanelProtocol::read_panel_data(const Json& request, std::string_view client_address,
                                      std::string_view user_agent) {
    const std::string* slug = text_field(request, "slug");
    const std::string* kind = text_field(request, "tipo");
    if (slug == nullptr || kind == nullptr) {
        return failure_answer(kBadRequest, kInvalidRequest);
    }
    if (*kind != "UNIDADES" && *kind != "ATENDIMENTOS" && !is_history_key(*kind)) {
        return failure_answer(kBadRequest, kUnknownKind);
    }
    auto found = storage_.find_account_by_slug(*slug);
    if (!found) {
        return internal_error(found.error());
    }
    if (!found.value().has_value()) {
        return failure_answer(kNotFound, kUnknownPanel);
    }
    const Account& account = *found.value();
    if (sighting_) {
        sighting_(account, client_address, user_agent, false);
    }

    Json data = Json::array();
    if (*kind == "UNIDADES") {
        auto names = storage_.unit_names(account.id);
        if (!names) {
            return internal_error(names.error());
        }
        for (const auto& name : names.value()) {
            data.push_back(Json{{"no_unidade_saude", name}});
        }
    } else if (*kind == "ATENDIMENTOS") {
        // Every panel asks for this every 2 s, for all of the account's
        // records: it is answered from the stored texts as they are, the same
        // bytes success_answer() would write out.
        auto records = storage_.records_json(account.id);
        if (!records) {
            return internal_error(records.error());
        }
        Answer answer{kOk, Json(), {}};
        answer.shared_text = poll_answer(account.id, std::move(records).value());
        return answer;
    } else {
        auto strip = storage_.strip(account.id, *kind);
        if (!strip) {
            return internal_error(strip.error());
        }
        if (strip.value().has_value() && strip.value()->is_array()) {
            data = std::move(*strip.value());
        }
    }
    return success_answer({{"data", std::move(data)}});
}

Handling PanelProtocol::upload_strip(const Json& request, std::string_view client_address) {
    const std::string* history_key = text_field(request, "tipo_dado");
    const auto calls = request.find("dados");
    const auto auth = request.find("auth");
    if (history_key == nullptr || calls == request.end() || auth == request.end() ||
        !calls->is_array()) {
        return failure_answer(kBadRequest, kInvalidRequest);
    }
    if (!is_history_key(*history_key)) {
        return failure_answer(kBadRequest, kUnknownKind);
    }
    Json strip = Json::array();
    for (const auto& call : *calls) {
        if (!call.is_object()) {
            return failure_answer(kBadRequest, kInvalidRequest);
        }
        if (strip.size() < kStripLength) {
            strip.push_back(call);
        }
    }
    // While the password check waits, the strip is kept as text, which takes
    // a fraction of the memory of the parsed calls, and is read again once the
    // password is known to be right.
    std::string strip_text = dump_json(strip);
    const std::size_t kept = strip_text.size() + history_key->size();
    return holding(
        authenticate(
            *auth, client_address,
            [this, key = *history_key, strip_text = std::move(strip_text)](const Account& account) {
                auto calls_kept = parse_json_input(strip_text);
                if (!calls_kept) {
                    return internal_error(calls_kept.error());
                }
                if (auto stored = storage_.replace_strip(account.id, key, calls_kept.value());
                    !stored) {
                    return internal_error(stored.error());
                }
                return success_answer();
            }),
        kept);
}

Handling PanelProtocol::receive_records(const Json& request, std::string_view client_address) {
    const auto records = request.find("dados");
    const auto auth = request.find("auth");
    if (records == request.end() || auth == request.end() || !records->is_array()) {
        return failure_answer(kBadRequest, kInvalidRequest);
    }
    // Kept as text while the password check waits, as the strip is: a list
    // of a million bytes of empty records takes some twenty times that once
    // parsed.
    std::string sent_text = dump_json(*records);
    const std::size_t kept = sent_text.size();
    return holding(
        authenticate(*auth, client_address,
                     [this, sent_text = std::move(sent_text)](const Account& account) {
                         auto sent = parse_json_input(sent_text);
                         if (!sent) {
                             return internal_error(sent.error());
                         }
                         auto units = storage_.unit_names(account.id);
                         if (!units) {
                             return internal_error(units.error());
                         }
                         auto accepted = attendance_records_from(sent.value(), units.value());
                         if (!accepted) {
                             return failure_answer(kBadRequest, accepted.error().message);
                         }
                         if (auto stored = storage_.upsert_records(account.id, accepted.value());
                             !stored) {
                             return internal_error(stored.error());
                         }
                         return success_answer({{"gravados", accepted.value().size()}});
                     }),
        kept);
}

}  // namespace vorlane::service
