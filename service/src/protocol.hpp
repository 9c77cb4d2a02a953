#pragma once

// The panel protocol: one JSON request in, one JSON answer out. Knows nothing
// of HTTP or SQLite; the HTTP layer hands it the request body and the client's
// address, and sends back the answer with the status code suggested here.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "login_throttle.hpp"
#include "passwords.hpp"
#include "storage.hpp"

namespace vorlane::service {

struct Answer {  // NOLINT(bugprone-exception-escape): only allocation can throw.
    // The panel reads the body whatever the status; the status is for people
    // and tools looking at the traffic.
    int status = 200;
    Json body;
    // The body already written out as JSON text, for an answer that many
    // requests share unchanged (the poll's record list): it is sent from this
    // one text, never copied. Empty when `body` holds the answer.
    std::shared_ptr<const std::string> shared_text;

    // The body as sent: the shared text, or `body` written out.
    std::string text() const;
};

// Every failure answer has this shape: {"success": false, "error": text}.
Answer failure_answer(int status, std::string_view error);

// A request that can only be answered after a password check. Everything
// cheap (reading the request, finding the account, the sign-in allowance) is
// already done; the hashing and what follows it are left to `run`, so that
// the caller can do them on threads of their own.
struct PasswordCheck {
    // Checks the password and answers the request.
    std::function<Answer()> run;
    // Takes back the attempt when the caller drops the request unchecked.
    std::function<void()> withdraw;
    // Bytes of the request the check keeps until it runs (the names, the
    // password, what the request will store), for the caller to bound what
    // all waiting checks hold together. Whoever sends a request can make a
    // check wait, with any password.
    std::size_t held_bytes = 0;
    // Whether the attempt comes from an address its user name signed in
    // from, for the caller to check a clinic's own requests first; may ask
    // the database.
    std::function<bool()> from_known_address;
};

using Handling = std::variant<Answer, PasswordCheck>;

class PanelProtocol {
  public:
    using Logger = std::function<void(std::string_view)>;
    // Told of every poll (sign_in false) and successful sign-in of a panel,
    // with the client's address and user agent as sent.
    using Sighting = std::function<void(const Account&, std::string_view client_address,
                                        std::string_view user_agent, bool sign_in)>;
    // What a request does once its password has been checked, with the
    // account it signed in to.
    using AfterCheck = std::function<Answer(const Account&)>;

    PanelProtocol(Storage& storage, const PasswordHasher& passwords, LoginThrottle& throttle,
                  Logger log_internal_error);

    // Never throws and never lets bad input change stored data. Answers at
    // once, or hands back the password check the request waits for.
    Handling start(std::string_view request_body, std::string_view client_address);
    // The same, with any password check run on the calling thread.
    Answer handle(std::string_view request_body, std::string_view client_address);
    // The same, for a client whose user agent is known.
    Handling start(std::string_view request_body, std::string_view client_address,
                   std::string_view user_agent);

    // Set once, before serving.
    void on_sighting(Sighting sighting) { sighting_ = std::move(sighting); }

    // Checks a user name and password as a panel's sign-in is checked, with
    // the same throttle, then does `then`.
    Handling check_sign_in(std::string_view user_name, std::string_view password,
                           std::string_view client_address, AfterCheck then);

  private:
    Handling dispatch(const Json& request, std::string_view client_address,
                      std::string_view user_agent);
    Handling sign_in(const Json& request, std::string_view client_address,
                     std::string_view user_agent);
    Answer read_panel_data(const Json& request, std::string_view client_address,
                           std::string_view user_agent);
    Handling upload_strip(const Json& request, std::string_view client_address);
    Handling receive_records(const Json& request, std::string_view client_address);

    // Checks an `auth` record {slug, user, pass} against the slug's account,
    // then does `then`.
    Handling authenticate(const Json& auth, std::string_view client_address, AfterCheck then);
    // Verifies a user name and password pair for an account that may not
    // exist, throttled and in constant time, then does `then`. The attempt
    // is counted before anything is hashed.
    Handling check_credentials(std::optional<Account> account, std::string_view user_name,
                               std::string_view password, std::string_view client_address,
                               AfterCheck then);
    Answer internal_error(const Error& error);

    // The poll's answer for each account, made once per record list: every
    // panel of the account asks for the same one every 2 s.
    struct PollAnswer {
        std::shared_ptr<const std::string> records;
        std::shared_ptr<const std::string> text;
    };
    std::shared_ptr<const std::string> poll_answer(std::int64_t account_id,
                                                   std::shared_ptr<const std::string> records);

    Storage& storage_;
    std::mutex poll_answers_mutex_;
    std::map<std::int64_t, PollAnswer> poll_answers_;
    const PasswordHasher& passwords_;
    LoginThrottle& throttle_;
    Logger log_internal_error_;
    Sighting sighting_;
};

}  // namespace vorlane::service
