#pragma once

// The protocol served over HTTP (or HTTPS) with cpp-httplib: one POST path,
// its CORS preflight, a body size limit and JSON answers for every failure.

#include <memory>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "protocol.hpp"
#include "server_options.hpp"

namespace httplib {
class Server;
}

namespace vorlane::service {

// Decides which origins may read answers. Matching is exact: the origin is
// compared with each allowed one character by character.
class CorsPolicy {
  public:
    explicit CorsPolicy(std::vector<std::string> allowed_origins)
        : allowed_origins_(std::move(allowed_origins)) {}

    bool allows(const std::string& origin) const;

  private:
    std::vector<std::string> allowed_origins_;
};

class PanelHttpServer {
  public:
    // Fails when the TLS certificate or key cannot be loaded.
    static Result<std::unique_ptr<PanelHttpServer>> create(ServerOptions options,
                                                           PanelProtocol& protocol);
    ~PanelHttpServer();
    PanelHttpServer(const PanelHttpServer&) = delete;
    PanelHttpServer& operator=(const PanelHttpServer&) = delete;

    // Binds the listening socket and answers the port it got.
    Result<int> bind();
    // Serves until stop() is called from another thread.
    Result<void> serve();
    void stop();

    bool uses_tls() const { return options_.tls.has_value(); }

  private:
    PanelHttpServer(ServerOptions options, PanelProtocol& protocol,
                    std::unique_ptr<httplib::Server> server);
    void install_handlers();

    static constexpr int kNoSocket = -1;

    ServerOptions options_;
    CorsPolicy cors_;
    // The socket httplib listens on, for bind() to enlarge its queue.
    int listening_socket_ = kNoSocket;
    PanelProtocol& protocol_;
    std::unique_ptr<httplib::Server> server_;
};

}  // namespace vorlane::service
