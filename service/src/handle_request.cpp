#include "handle_request.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <exception>

#include "client_address.hpp"
#include "server_options.hpp"

namespace vorlane::service {

namespace {

namespace http = boost::beast::http;

// Browsers may reuse an answered preflight this long before asking again.
constexpr const char* kPreflightMaxAgeSeconds = "600";

// The text for a failure that the server detects before the protocol sees
// the request, or for a path or method we do not serve.
std::string_view error_for_status(int status) {
    switch (status) {
        case 404:
            return "Endereço não encontrado.";
        case 405:
            return "Método não permitido. Use POST.";
        case 413:
            return "Requisição grande demais.";
        case 415:
            return "Corpo codificado não é aceito. Envie JSON sem compressão.";
        case 400:
            return "Requisição inválida.";
        case 503:
            return "Serviço ocupado. Tente novamente em instantes.";
        default:
            return "Erro no serviço.";
    }
}

std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find('?'));
}

Reply handling_reply(Handling handling) {
    if (auto* check = std::get_if<PasswordCheck>(&handling)) {
        Reply reply;
        reply.check = std::move(*check);
        return reply;
    }
    return reply_from(std::get<Answer>(std::move(handling)));
}

Reply file_reply(const StaticFile& file) {
    Reply reply;
    reply.text = std::make_shared<const std::string>(file.text);
    reply.headers = {
        {"Content-Type", std::string(file.content_type)},
        // The page runs only its own script, is never framed by another
        // site and tells nobody where it was opened from.
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; connect-src "
         "'self'; img-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-cache"}};
    return reply;
}

Reply method_not_allowed(std::string allowed) {
    Reply reply = failure_reply(405);
    reply.headers.emplace_back("Allow", std::move(allowed));
    return reply;
}

// Whether a request's body is declared JSON: "application/json", with any
// parameters after it.
bool is_json(std::string_view content_type) {
    std::string_view media_type = content_type.substr(0, content_type.find(';'));
    while (media_type.ends_with(' ') || media_type.ends_with('\t')) {
        media_type.remove_suffix(1);
    }
    return boost::beast::iequals(media_type, "application/json");
}

// The status page's HTML, script and list.
Reply route_status(const Routes& routes, const Request& request,
                   const std::string& client_address) {
    const std::string_view path = path_of(request.target());
    const std::string_view host = request[http::field::host];
    if (!routes.host_names.allows(host)) {
        return reply_from(failure_answer(421, "Este serviço não atende por este nome."));
    }
    if (request.method() == http::verb::get) {
        return file_reply(path == kStatusPath ? status_page_html() : status_page_script());
    }
    if (request.method() == http::verb::post && path == kStatusPath) {
        // Only the page's own script can send this. A page of another site
        // can send a form or text/plain without asking first, and would
        // then spend the account's sign-in allowance blind; JSON from
        // another origin needs a preflight, which is never granted here.
        // Browsers send Origin with every POST; tools need not.
        if (!is_json(request[http::field::content_type])) {
            return reply_from(failure_answer(415, "Envie a requisição como application/json."));
        }
        const auto origin = request.find(http::field::origin);
        if (origin != request.end() && !routes.host_names.is_own_origin(origin->value(), host)) {
            return reply_from(failure_answer(403, "Origem não permitida."));
        }
        return handling_reply(routes.status_page->handle(request.body(), client_address));
    }
    return method_not_allowed(path == kStatusPath ? "GET, POST" : "GET");
}

// The answer to a CORS preflight; the allow-origin header itself is added to
// every answer.
Reply preflight(const CorsPolicy& cors, const Request& request) {
    if (!cors.allows(request[http::field::origin])) {
        return reply_from(failure_answer(403, "Origem não permitida."));
    }
    Reply reply;
    reply.status = 204;
    reply.text = std::make_shared<const std::string>();
    reply.headers = {{"Access-Control-Allow-Methods", "POST"},
                     {"Access-Control-Allow-Headers", "Content-Type"},
                     {"Access-Control-Max-Age", kPreflightMaxAgeSeconds}};
    if (request["Access-Control-Request-Private-Network"] == "true") {
        reply.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    }
    return reply;
}

// Every line of a header, in the order received: a proxy may add a line of
// its own after the client's rather than extend it.
std::vector<std::string_view> header_lines(const Request& request, std::string_view name) {
    std::vector<std::string_view> lines;
    for (auto [line, end] = request.equal_range(name); line != end; ++line) {
        lines.push_back(line->value());
    }
    return lines;
}

Reply route(const Routes& routes, const Request& request, const std::string& peer) {
    // Behind a trusted reverse proxy the client is the one it names; the
    // status page's sign-in and the panels' polls are throttled and told
    // apart by that address alike.
    const std::string client = request_client_of(routes, request, peer);
    const std::string_view path = path_of(request.target());
    if (routes.status_page != nullptr && (path == kStatusPath || path == kStatusScriptPath)) {
        return route_status(routes, request, client);
    }
    if (path != kPanelPath) {
        return failure_reply(404);
    }
    switch (request.method()) {
        case http::verb::post:
            return handling_reply(
                routes.protocol->start(request.body(), client, request[http::field::user_agent]));
        case http::verb::options:
            return preflight(routes.cors, request);
        default:
            return method_not_allowed("POST, OPTIONS");
    }
}

}  // namespace

bool CorsPolicy::allows(std::string_view origin) const {
    return std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) !=
           allowed_origins_.end();
}

void CorsPolicy::set_headers(std::string_view origin, http::fields& answer) const {
    answer.set(http::field::vary, "Origin");
    if (!origin.empty() && allows(origin)) {
        answer.set(http::field::access_control_allow_origin, origin);
    }
}

std::string request_client_of(const Routes& routes, const Request& request,
                              const std::string& peer) {
    return request_client(
        peer, routes.trusted_proxies, routes.client_header,
        header_lines(request, routes.client_header == ClientHeader::real_ip ? "X-Real-IP"
                                                                            : "X-Forwarded-For"));
}

Reply handle_request(const Routes& routes, const Request& request, const std::string& peer) {
    try {
        return route(routes, request, peer);
    } catch (const std::exception&) {
        return failure_reply(500);
    }
}

std::optional<Reply> refusal_before_body(const Request& headers) {
    const std::string_view path = path_of(headers.target());
    const bool panel_post =
        headers.method() == http::verb::post && (path == kPanelPath || path == kStatusPath);
    const bool encoded = headers.count(http::field::content_encoding) > 0;
    // Only the panel's POST has a body worth reading. Any other request that
    // announces one of unbounded length, or a compressed one, is refused
    // before a byte of it is read.
    if (!panel_post && (encoded || headers.count(http::field::transfer_encoding) > 0)) {
        return failure_reply(400, true);
    }
    // No panel compresses what it sends, and inflating a body would let a
    // few kilobytes grow into any amount of memory.
    if (encoded) {
        return failure_reply(415, true);
    }
    return std::nullopt;
}

Reply reply_from(Answer answer) {
    Reply reply;
    reply.status = answer.status;
    reply.text = answer.shared_text ? std::move(answer.shared_text)
                                    : std::make_shared<const std::string>(answer.text());
    return reply;
}

Reply failure_reply(int status, bool close) {
    Reply reply = reply_from(failure_answer(status, error_for_status(status)));
    reply.close = close;
    return reply;
}

Reply busy_reply() {
    Reply reply = failure_reply(503);
    reply.headers.emplace_back("Retry-After", "1");
    return reply;
}

}  // namespace vorlane::service
