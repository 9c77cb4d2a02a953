#pragma once

// The status page a city's IT opens at /painel/estado: every panel of the
// account it signs in to, silent ones first. The page itself (HTML and a
// little script) holds no data; the list comes from POSTs to the same path,
// answered only inside a session that a sign-in with the account's user
// name and password opened. The password goes through the same check and
// throttle as the panels' sign-ins, and never travels in a URL.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "panels/panel_watch.hpp"
#include "protocol.hpp"

namespace vorlane::service {

inline constexpr const char* kStatusPath = "/painel/estado";
inline constexpr const char* kStatusScriptPath = "/painel/estado.js";

// A file of the page as served.
struct StaticFile {
    std::string_view content_type;
    std::string_view text;
};

// The page's HTML and script, built into the executable.
StaticFile status_page_html();
StaticFile status_page_script();

class StatusPage {
  public:
    StatusPage(PanelProtocol& protocol, Storage& storage, const PanelWatch& watch, WallClock clock);

    // Answers a POST to the status path: {"acao": "entrar", "user", "pass"}
    // opens a session and answers its token; {"acao": "listar", "sessao"}
    // answers the session's panels; {"acao": "sair", "sessao"} ends the
    // session.
    Handling handle(std::string_view request_body, std::string_view client_address);

  private:
    // A session holds the account's password hash and slug as they were at
    // sign-in, and ends as soon as either has changed: a new password or a
    // new slug, given because the old one leaked, shuts out whoever signed
    // in with the old one.
    struct Session {
        std::int64_t account_id = 0;
        std::string password_hash;
        std::string slug;
        std::chrono::steady_clock::time_point expires;
    };

    Answer list(std::string_view token);
    void end_session(std::string_view token);
    std::string open_session(const Account& account);

    PanelProtocol& protocol_;
    Storage& storage_;
    const PanelWatch& watch_;
    WallClock clock_;
    std::mutex sessions_mutex_;
    std::map<std::string, Session, std::less<>> sessions_;
};

}  // namespace vorlane::service
