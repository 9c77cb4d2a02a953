/*
 * Answers the status page's JSON requests: one action checks a password and hands back a session
 * token, the other takes that token and lists the account's panels with their states. The sessions
 * are kept in the StatusPage itself under a mutex, so a token works only with the object that
 * issued it. Their expiry runs on the steady clock, while the time reported to the page comes from
 * the clock passed in.
 */
#include "status_page.hpp"

#include <sodium.h>

#include "records.hpp"

namespace vorlane::service {

namespace {

// A session lasts a working day; the page then asks for the password again.
constexpr auto kSessionLifetime = std::chrono::hours(12);
// Sessions open at once, all accounts together; the oldest goes first.
constexpr std::size_t kMostSessions = 1000;
constexpr std::size_t kTokenBytes = 32;

// Null covers both a missing field and one that is not a string. The pointer leads into the
// object, so it is good only while the parsed request lives.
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
        case PanelState::answering:
            break;
    }
    return "respondendo";
}

Answer success_with(Json fields) {
    Json body = Json::object();
    body["success"] = true;
    for (auto& [name, value] : fields.items()) {
        body[name] = std::move(value);
    }
    return Answer{200, std::move(body), {}};
}

}  // namespace

StatusPage::StatusPage(PanelProtocol& protocol, const PanelWatch& watch, WallClock clock)
    : protocol_(protocol), watch_(watch), clock_(std::move(clock)) {}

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
        // The session is opened inside the callback, for the account that check_sign_in passes to
        // it.
        return protocol_.check_sign_in(
            *user, *password, client_address, [this](const Account& account) {
                return success_with({{"sessao", open_session(account.id)}});
            });
    }
    if (action != nullptr && *action == "listar") {
        const std::string* token = text_of(fields, "sessao");
        if (token == nullptr) {
            return failure_answer(400, "Requisição inválida.");
        }
        return list(*token);
    }
    return failure_answer(400, "Ação desconhecida.");
}

std::string StatusPage::open_session(std::int64_t account_id) {
    std::array<unsigned char, kTokenBytes> bits{};
    randombytes_buf(bits.data(), bits.size());
    std::string token(kTokenBytes * 2 + 1, '\0');
    // Each byte becomes two hex digits and sodium_bin2hex adds a closing zero: 32 bytes need 65
    // characters, and dropping the last leaves a token of 64.
    sodium_bin2hex(token.data(), token.size(), bits.data(), bits.size());
    token.pop_back();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(sessions_mutex_);
    // Ended sessions go first, so that a live one is dropped only when 1000 live ones are open.
    std::erase_if(sessions_, [now](const auto& entry) { return entry.second.expires <= now; });
    if (sessions_.size() >= kMostSessions) {
        // Every session gets the same lifetime, so the earliest expiry belongs to the one opened
        // first.
        const auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                             [](const auto& left, const auto& right) {
                                                 return left.second.expires < right.second.expires;
                                             });
        sessions_.erase(oldest);
    }
    sessions_[token] = Session{account_id, now + kSessionLifetime};
    return token;
}

Answer StatusPage::list(std::string_view token) {
    std::int64_t account_id = 0;
    {
        // The lock covers only the session lookup; the account id is copied out so that panels_of
        // runs without holding up other sign-ins and lists.
        std::lock_guard lock(sessions_mutex_);
        const auto found = sessions_.find(token);
        // An unknown token and an ended one get the same 401. Listing does not extend a session:
        // one opened at 08:00 is refused from 20:00 on.
        if (found == sessions_.end() || found->second.expires <= std::chrono::steady_clock::now()) {
            if (found != sessions_.end()) {
                sessions_.erase(found);
            }
            return failure_answer(401, "Sessão encerrada. Entre novamente.");
        }
        account_id = found->second.account_id;
    }
    Json panels = Json::array();
    std::string hours;
    for (const PanelStatus& status : watch_.panels_of(account_id)) {
        const PanelRow& row = status.row;
        // Each row overwrites the one before, so the answer carries the hours of the final panel,
        // or an empty string when there are no panels.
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
