#pragma once

// What the service answers to a request that has been read whole: the
// routing of its paths and methods, the CORS rules and the answers to
// failures. Nothing here knows of sockets, TLS, time limits or connections;
// the HTTP server reads a request, hands it here and writes what comes back.

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_address.hpp"
#include "host_names.hpp"
#include "panels/status_page.hpp"
#include "protocol.hpp"

namespace vorlane::service {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Decides which origins may read answers. Matching is exact: the origin is
// compared with each allowed one character by character.
class CorsPolicy {
  public:
    explicit CorsPolicy(std::vector<std::string> allowed_origins)
        : allowed_origins_(std::move(allowed_origins)) {}

    bool allows(std::string_view origin) const;

    // Sets the headers every answer carries, the failures included, so that
    // a permitted page can always read why its request failed. `origin` is
    // the request's Origin header.
    void set_headers(std::string_view origin, boost::beast::http::fields& answer) const;

  private:
    std::vector<std::string> allowed_origins_;
};

// One answer as it is about to be written: the protocol's status and JSON
// text, plus the headers that the route adds.
struct Reply {
    int status = 200;
    std::shared_ptr<const std::string> text;
    Headers headers;
    // The connection cannot carry another request after this one, because
    // the rest of the request's body was never read.
    bool close = false;
    // Set when the answer waits for a password check, which then gives it.
    std::optional<PasswordCheck> check;
};

// What the service serves, and whom it believes about a client's address.
struct Routes {
    PanelProtocol* protocol = nullptr;
    // Served at its paths when there is one.
    StatusPage* status_page = nullptr;
    CorsPolicy cors{{}};
    // Reverse proxies (canonical IP addresses) whose header names the
    // client, and which header that is.
    std::vector<std::string> trusted_proxies;
    ClientHeader client_header = ClientHeader::real_ip;
    // The names the status page answers to.
    HostNames host_names{"127.0.0.1", {}};
};

// Answers a request whose headers and body have been read, from the peer at
// `peer` (the address the connection came from). An answer that needs a
// password check carries it instead of a text.
Reply handle_request(const Routes& routes, const Request& request, const std::string& peer);

// The client a request comes from: the peer, or, behind a trusted proxy,
// the one its configured header names. Needs only the headers.
std::string request_client_of(const Routes& routes, const Request& request,
                              const std::string& peer);

// A refusal for a request whose headers alone show that its body is not to
// be read, or nothing when the body may be read and the request handled.
std::optional<Reply> refusal_before_body(const Request& headers);

Reply reply_from(Answer answer);

// The JSON failure for a status the server gives on its own: a request it
// could not read or will not serve, or a busy moment. With `close`, the
// connection ends after it.
Reply failure_reply(int status, bool close = false);

// The answer when every password check is taken: the client asks again soon.
Reply busy_reply();

}  // namespace vorlane::service
