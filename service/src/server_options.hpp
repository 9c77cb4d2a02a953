#pragma once

// How the HTTP server is set up; plain values, parsed from the command line.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "client_address.hpp"

namespace vorlane::service {

inline constexpr const char* kPanelPath = "/sincronizar/painel.php";

struct TlsFiles {
    std::string certificate;
    std::string private_key;
};

struct ServerOptions {
    std::string host = "127.0.0.1";
    // 0 asks the system for a free port; the bound port is reported by bind().
    int port = 8787;
    // Origins whose pages may read our answers: the panel page as the desktop
    // shell serves it, and the same page served over plain HTTP in tests.
    std::vector<std::string> allowed_origins = {"vorlane://localhost", "http://vorlane.localhost"};
    std::optional<TlsFiles> tls;
    // A full day of a busy unit's records is far below this.
    std::size_t max_body_bytes = std::size_t{1024} * 1024;
    // Bodies larger than a poll's or a sign-in's, being received or handled,
    // together; past it a request with such a body is turned away as busy
    // (503) before its body is read. Without it, a few dozen connections
    // each sending a body of the largest size slowly hold that much each.
    // One client (a counting group) may hold a quarter of it.
    std::size_t max_unfinished_body_bytes = std::size_t{8} * 1024 * 1024;
    // Threads that serve the connections; 0 picks twice the cores, at least
    // four. Connections between requests hold no thread.
    std::size_t threads = 0;
    // Threads that check passwords, each with 64 MiB while it hashes; 0
    // picks half the cores, within half the service's memory limit.
    std::size_t hash_threads = 0;
    // Panels poll every 2 s: an idle limit above that keeps their connection
    // (and its TLS session) from one poll to the next, and a high request
    // limit renews it only every half hour or so instead of every few polls.
    int keep_alive_seconds = 5;
    std::size_t keep_alive_max_requests = 1000;
    // Connections one client address may hold at once; 0 for no limit. A
    // clinic's few panels behind one address need a handful; a client that
    // opens hundreds and sends nothing is holding the service's descriptors
    // hostage. Behind a reverse proxy every connection comes from the
    // proxy's address: a trusted proxy is exempt. IPv6 clients count by /64.
    std::size_t max_connections_per_address = 64;
    // Connections of all clients together; past it, a new one is closed at
    // once, so that the process keeps descriptors for those it serves
    // (its unit allows 8,192).
    std::size_t max_connections = 4096;
    // Reverse proxies (canonical IP addresses) whose header names the
    // client. X-Real-IP by default, as nginx sets it in the deployment
    // examples; a proxy that only appends to X-Forwarded-For (HAProxy's
    // "option forwardfor") needs that one named instead.
    std::vector<std::string> trusted_proxies;
    ClientHeader client_header = ClientHeader::real_ip;
    // Further names the status page is opened by (see HostNames), beside
    // IP addresses, loopback names and the listen name.
    std::vector<std::string> host_names;
};

}  // namespace vorlane::service
