#include "http_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>

#include "sqlite_storage.hpp"
#include "worker_pool.hpp"

namespace vorlane::service {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
// Browsers may reuse an answered preflight this long before asking again.
constexpr const char* kPreflightMaxAgeSeconds = "600";

void send_answer(httplib::Response& response, Answer answer) {
    response.status = answer.status;
    if (answer.shared_text) {
        // Sent straight from the shared text, which outlives the request.
        const auto size = answer.shared_text->size();
        response.set_content_provider(size, kJsonType,
                                      [text = std::move(answer.shared_text)](
                                          size_t offset, size_t length, httplib::DataSink& sink) {
                                          return sink.write(text->data() + offset, length);
                                      });
        return;
    }
    response.set_content(answer.text(), kJsonType);
}

// The text for a failure that httplib detected before any handler ran, or
// for a path or method we do not serve.
std::string_view error_for_status(int status) {
    switch (status) {
        case 404:
            return "Endereço não encontrado.";
        case 405:
            return "Método não permitido. Use POST.";
        case 413:
            return "Requisição grande demais.";
        case 400:
            return "Requisição inválida.";
        default:
            return "Erro no serviço.";
    }
}

}  // namespace

bool CorsPolicy::allows(const std::string& origin) const {
    return std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) !=
           allowed_origins_.end();
}

Result<std::unique_ptr<PanelHttpServer>> PanelHttpServer::create(ServerOptions options,
                                                                 PanelProtocol& protocol) {
    std::unique_ptr<httplib::Server> server;
    if (options.tls) {
        auto secure = std::make_unique<httplib::SSLServer>(options.tls->certificate.c_str(),
                                                           options.tls->private_key.c_str());
        if (!secure->is_valid()) {
            return Error{"cannot load the TLS certificate " + options.tls->certificate +
                         " and key " + options.tls->private_key};
        }
        server = std::move(secure);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // The library's default on Linux is SO_REUSEPORT alone, which neither lets
    // a restarted service bind while connections it closed linger in TIME_WAIT
    // (a restart then fails for a minute) nor stops a second service from
    // silently sharing the port. SO_REUSEADDR alone does both right.
    std::unique_ptr<PanelHttpServer> panel_server(
        new PanelHttpServer(std::move(options), protocol, std::move(server)));
    PanelHttpServer* self = panel_server.get();
    self->server_->set_socket_options([self](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        self->listening_socket_ = socket;
    });
    // Without this, the last part of every answer waits for the client's
    // delayed acknowledgement of the part before (Nagle's algorithm): tens of
    // milliseconds on each poll.
    self->server_->set_tcp_nodelay(true);
    self->server_->set_keep_alive_timeout(self->options_.keep_alive_seconds);
    self->server_->set_keep_alive_max_count(self->options_.keep_alive_max_requests);
    self->server_->new_task_queue = [max_threads = self->options_.max_threads] {
        // httplib takes ownership of the queue and deletes it when it stops.
        return new WorkerPool(max_threads);  // NOLINT(cppcoreguidelines-owning-memory)
    };
    panel_server->install_handlers();
    return panel_server;
}

PanelHttpServer::PanelHttpServer(ServerOptions options, PanelProtocol& protocol,
                                 std::unique_ptr<httplib::Server> server)
    : options_(std::move(options)),
      cors_(options_.allowed_origins),
      protocol_(protocol),
      server_(std::move(server)) {}

PanelHttpServer::~PanelHttpServer() = default;

void PanelHttpServer::install_handlers() {
    server_->set_payload_max_length(options_.max_body_bytes);

    // The body is read here rather than by httplib, because httplib limits
    // only bodies that announce their length: a chunked body, or a compressed
    // one that inflates in memory, would otherwise grow without bound. Here
    // the limit applies to what actually arrives, after any decompression.
    server_->Post(kPanelPath, [this](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& read_content) {
        std::string body;
        bool too_large = false;
        const bool complete = read_content([&](const char* data, std::size_t length) {
            if (body.size() + length > options_.max_body_bytes) {
                too_large = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (too_large || response.status == 413) {
            send_answer(response, failure_answer(413, error_for_status(413)));
            // The rest of the body was never read, so this connection cannot
            // carry another request.
            response.set_header("Connection", "close");
            return;
        }
        if (!complete) {
            send_answer(response, failure_answer(400, error_for_status(400)));
            return;
        }
        send_answer(response, protocol_.handle(body, request.remote_addr));
    });

    server_->Options(
        kPanelPath, [this](const httplib::Request& request, httplib::Response& response) {
            const std::string origin = request.get_header_value("Origin");
            if (!cors_.allows(origin)) {
                send_answer(response, failure_answer(403, "Origem não permitida."));
                return;
            }
            // The allow-origin header itself is added to every answer below.
            response.status = 204;
            response.set_header("Access-Control-Allow-Methods", "POST");
            response.set_header("Access-Control-Allow-Headers", "Content-Type");
            response.set_header("Access-Control-Max-Age", kPreflightMaxAgeSeconds);
            if (request.get_header_value("Access-Control-Request-Private-Network") == "true") {
                response.set_header("Access-Control-Allow-Private-Network", "true");
            }
        });

    // httplib reads the body of every other request itself before routing it,
    // and that reading is bounded only for plain bodies of declared length. A
    // chunked or compressed body anywhere but on the panel's POST (which reads
    // its own, above) is refused before a byte of it is read.
    server_->set_pre_routing_handler([](const httplib::Request& request,
                                        httplib::Response& response) {
        const bool panel_post = request.method == "POST" && request.path == kPanelPath;
        if (!panel_post &&
            (request.has_header("Transfer-Encoding") || request.has_header("Content-Encoding"))) {
            send_answer(response, failure_answer(400, error_for_status(400)));
            response.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Any other method on the panel path is answered in JSON, like the rest.
    const auto wrong_method = [](const httplib::Request&, httplib::Response& response) {
        send_answer(response, failure_answer(405, error_for_status(405)));
        response.set_header("Allow", "POST, OPTIONS");
    };
    server_->Get(kPanelPath, wrong_method);
    server_->Put(kPanelPath, wrong_method);
    server_->Delete(kPanelPath, wrong_method);
    server_->Patch(kPanelPath, wrong_method);

    // httplib calls this for every answer with an error status, including its
    // own (unknown path, body over the limit, malformed request). Answers our
    // handlers already wrote are left as they are.
    server_->set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            if (response.body.empty()) {
                send_answer(response,
                            failure_answer(response.status, error_for_status(response.status)));
            }
            return httplib::Server::HandlerResponse::Handled;
        }));

    server_->set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, const std::exception_ptr&) {
            send_answer(response, failure_answer(500, error_for_status(500)));
        });

    // Runs for every answer, the error answers included, so a permitted page
    // can always read why its request failed.
    server_->set_post_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Vary", "Origin");
            const std::string origin = request.get_header_value("Origin");
            if (!origin.empty() && cors_.allows(origin)) {
                response.set_header("Access-Control-Allow-Origin", origin);
            }
        });
}

Result<int> PanelHttpServer::bind() {
    const int port =
        options_.port == 0
            ? server_->bind_to_any_port(options_.host)
            : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port <= 0) {
        return Error{"cannot listen on " + options_.host + ":" + std::to_string(options_.port)};
    }
    // httplib listens with a backlog of 5: when hundreds of panels reconnect
    // at once (after a restart of the service or of the network), the
    // connections beyond it are dropped and retried only a second or more
    // later. Listening again on the same socket just enlarges the queue.
    if (listening_socket_ != kNoSocket) {
        ::listen(listening_socket_, SOMAXCONN);
    }
    return port;
}

Result<void> PanelHttpServer::serve() {
    if (!server_->listen_after_bind()) {
        return Result<void>::failure("the HTTP server stopped unexpectedly");
    }
    return {};
}

void PanelHttpServer::stop() {
    server_->stop();
}

}  // namespace vorlane::service
