#pragma once

// The transport of the service: accepting connections, TLS, reading requests
// within their size and time limits, writing answers and capping how many
// connections a client holds. What each request is answered is decided in
// handle_request.hpp.

#include <memory>
#include <string>

#include "panels/status_page.hpp"
#include "protocol.hpp"
#include "server_options.hpp"
#include "vorlane/result.hpp"

namespace vorlane::service {

// An event-driven server: a few threads wait on every connection at once and
// each request is answered on the thread that read it, except for password
// checks, which have a small bounded pool of their own. Kept-alive panels that
// are between polls cost no thread, so a city's waiting rooms polling every
// two seconds are answered by as many threads as the machine has cores.
class PanelHttpServer {
  public:
    // Fails when the TLS certificate or key cannot be loaded.
    // With a status page, it is served at its path as well.
    static Result<std::unique_ptr<PanelHttpServer>> create(ServerOptions options,
                                                           PanelProtocol& protocol,
                                                           StatusPage* status_page = nullptr);
    ~PanelHttpServer();
    PanelHttpServer(const PanelHttpServer&) = delete;
    PanelHttpServer& operator=(const PanelHttpServer&) = delete;

    // Binds the listening socket and answers the port it got.
    Result<int> bind();
    // Serves until stop() is called from another thread.
    Result<void> serve();
    void stop();

    bool uses_tls() const;

    // The networking library stays out of this header: every file that
    // includes it would otherwise compile all of it. Defined, and used, only
    // in the server's own source.
    struct Engine;

  private:
    explicit PanelHttpServer(std::unique_ptr<Engine> engine);

    std::unique_ptr<Engine> engine_;
};

}  // namespace vorlane::service
