/*
 * Answers the status page's JSON requests: a sign-in opens a session and hands out its token, and
 * later requests present that token to list the account's panels or to end the session. Sessions
 * live only in this object's memory, behind a mutex, so a restart ends them. Listing checks the
 * session first, then compares it with the account as the storage now has it, and only then asks
 * the watch for the panels. Session expiry runs on the steady clock, so setting the system's time
 * neither lengthens nor cuts a session.
 */
#include "panels/status_page.hpp"

#include <sodium.h>

#include "records.hpp"

namespace vorlane::service {

namespace {

// A session lasts a working day; the page then asks for the password again.
constexpr auto kSessionLifetime = std::chrono::hours(12);
// Sessions open at once, all accounts together; the oldest goes first.
constexpr std::size_t kMostSessions = 1000;
constexpr std::size_t kTokenBytes = 32;

// Null when the field is missing or is not a string, which callers answer with 400. The pointer
// leads into `object` and is good only while that lives.
const std::string* text_of(const Json& object, std::string_view name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return nullptr;
    }
    return &found->get_ref<const std::string&>();
}

std::string_view state_name(PanelState state) {
    switch (state) {
        case PanelState::silent:
            return "silencioso";
        case PanelState::sleeping:
            return "dormindo";
        // Leaves the switch for the return below, which also gives the function an answer for a
        // value outside the enum.
        case PanelState::answering:
            break;
    }
    return "respondendo";
}

// Takes the fields by value, so their values can be moved into the body. A field itself named
// "success" would replace the true set here.
Answer success_with(Json fields) {
    Json body = Json::object();
    body["success"] = true;
    for (auto& [name, value] : fields.items()) {
        body[name] = std::move(value);
    }
    return Answer{200, std::move(body), {}};
}

}  // namespace

StatusPage::StatusPage(PanelProtocol& protocol, Storage& storage, const PanelWatch& watch,
                       WallClock clock)
    : protocol_(protocol), storage_(storage), watch_(watch), clock_(std::move(clock)) {}

// Unreadable JSON, JSON that is not an object, a missing field and an unknown action all end in
// 400, before any session or password is looked at.
Handling StatusPage::handle(std::string_view request_body, std::string_view client_address) {
    auto request = parse_json_request(request_body);
    if (!request || !request.value().is_object()) {
        return failure_answer(400, "Requisição inválida.");
    }
    const Json& fields = request.value();
    const std::string* action = text_of(fields, "acao");
    if (action != nullptr && *action == "entrar") {
        const std::string* user = text_of(fields, "user");
        const std::string* password = text_of(fields, "pass");
        if (user == nullptr || password == nullptr) {
            return failure_answer(400, "Requisição inválida.");
        }
        return protocol_.check_sign_in(*user, *password, client_address,
                                       [this](const Account& account) {
                                           return success_with({{"sessao", open_session(account)}});
                                       });
    }
    if (action != nullptr && *action == "listar") {
        const std::string* token = text_of(fields, "sessao");
        if (token == nullptr) {
            return failure_answer(400, "Requisição inválida.");
        }
        return list(*token);
    }
    if (action != nullptr && *action == "sair") {
        const std::string* token = text_of(fields, "sessao");
        if (token == nullptr) {
            return failure_answer(400, "Requisição inválida.");
        }
        // An unknown or already ended token also gets success, so signing out twice does no harm.
        end_session(*token);
        return success_with(Json::object());
    }
    return failure_answer(400, "Ação desconhecida.");
}

std::string StatusPage::open_session(const Account& account) {
    std::array<unsigned char, kTokenBytes> bits{};
    randombytes_buf(bits.data(), bits.size());
    // Two hex digits per byte make 64 characters; the 65th place is for the terminating zero
    // sodium_bin2hex writes, which pop_back then removes.
    std::string token(kTokenBytes * 2 + 1, '\0');
    sodium_bin2hex(token.data(), token.size(), bits.data(), bits.size());
    token.pop_back();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(sessions_mutex_);
    // Expired sessions go first, so that they never cost a live one its place under the cap.
    std::erase_if(sessions_, [now](const auto& entry) { return entry.second.expires <= now; });
    if (sessions_.size() >= kMostSessions) {
        // Every session gets the same lifetime, so the one that expires first is the one opened
        // first.
        const auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                             [](const auto& left, const auto& right) {
                                                 return left.second.expires < right.second.expires;
                                             });
        sessions_.erase(oldest);
    }
    // The expiry is fixed here; listing does not extend it.
    sessions_[token] =
        Session{account.id, account.password_hash, account.slug, now + kSessionLifetime};
    return token;
}

void StatusPage::end_session(std::string_view token) {
    std::lock_guard lock(sessions_mutex_);
    if (const auto found = sessions_.find(token); found != sessions_.end()) {
        sessions_.erase(found);
    }
}

Answer StatusPage::list(std::string_view token) {
    Session session;
    {
        std::lock_guard lock(sessions_mutex_);
        const auto found = sessions_.find(token);
        if (found == sessions_.end() || found->second.expires <= std::chrono::steady_clock::now()) {
            if (found != sessions_.end()) {
                sessions_.erase(found);
            }
            return failure_answer(401, "Sessão encerrada. Entre novamente.");
        }
        // Copied so that the lock is released before the storage is asked, and because end_session
        // below takes the same mutex, which cannot be locked twice by one thread.
        session = found->second;
    }
    // Looked up by the slug, which the storage keeps in memory between
    // changes: a poll of the page costs no SQL while nothing changed, and a
    // change made by an administration command or another instance is seen
    // at the next one.
    auto account = storage_.find_account_by_slug(session.slug);
    // A failed lookup says nothing about the session, so it stays open and the next request can
    // succeed.
    if (!account) {
        return failure_answer(500, "Erro no serviço.");
    }
    // No account means the slug changed or the account is gone; another id means the slug now
    // belongs to a different account; another hash means a new password.
    if (!account.value() || account.value()->id != session.account_id ||
        account.value()->password_hash != session.password_hash) {
        end_session(token);
        return failure_answer(401, "Sessão encerrada. Entre novamente.");
    }
    const std::int64_t account_id = session.account_id;
    Json panels = Json::array();
    std::string hours;
    for (const PanelStatus& status : watch_.panels_of(account_id)) {
        const PanelRow& row = status.row;
        // Hours belong to the account, so each row carries the same text; without any panel
        // "horario" is empty.
        hours = row.hours;
        panels.push_back(Json{{"nome", row.name},
                              {"endereco", row.key.address},
                              {"navegador", row.key.user_agent},
                              {"primeira_consulta", row.first_poll},
                              {"ultima_consulta", row.last_poll},
                              {"ultimo_login", row.last_sign_in},
                              {"estado", state_name(status.state)},
                              {"silencioso_desde", row.silent_since}});
    }
    return success_with({{"agora", seconds_since_epoch(clock_())},
                         {"horario", hours},
                         {"paineis", std::move(panels)}});
}

}  // namespace vorlane::service
