#pragma once

// Runs the real vorlane-service executable for the tests: the server on an
// ephemeral loopback port, and the administration commands.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::service::testing {

using Json = nlohmann::ordered_json;

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

struct CommandOutcome {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Runs `vorlane-service <arguments>` to completion with `input` on standard
// input.
CommandOutcome run_service_command(const std::vector<std::string>& arguments,
                                   const std::string& input = "");

class ServiceProcess {
  public:
    // Starts `vorlane-service serve --listen 127.0.0.1:0 --db <database>
    // <extra>` and waits for the line that names its port. Fails the calling
    // test (and answers nullptr) when it does not come up.
    static std::unique_ptr<ServiceProcess> start(
        const std::string& database, const std::vector<std::string>& extra = {},
        const std::map<std::string, std::string>& environment = {});
    // The same with the tests' own build of the service, whose panel table
    // reads the time from `clock_file` (seconds since the epoch).
    static std::unique_ptr<ServiceProcess> start_with_test_clock(
        const std::string& database, const std::vector<std::string>& extra,
        const std::string& clock_file, std::map<std::string, std::string> environment = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Standard output up to and including the listening line.
    const std::string& banner() const { return banner_; }

    // Asks the service to stop (SIGTERM) and answers its exit status.
    int stop();
    // Kills it outright (SIGKILL), as a crash or power cut of the process would.
    void kill_hard();

  private:
    ServiceProcess(pid_t pid, int output_fd) : pid_(pid), output_fd_(output_fd) {}
    static std::unique_ptr<ServiceProcess> start_executable(
        const std::string& executable, const std::string& database,
        const std::vector<std::string>& extra,
        const std::map<std::string, std::string>& environment);
    int wait_for_exit();

    pid_t pid_;
    int output_fd_;
    int port_ = 0;
    std::string banner_;
};

struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    // The body parsed as JSON, or a discarded value when it is not JSON.
    Json json() const { return Json::parse(body, nullptr, false); }
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// Sends one request to the panel path of a service on loopback.
HttpAnswer send_request(int port, const std::string& method, const std::string& body,
                        const std::map<std::string, std::string>& headers = {},
                        const std::string& path = "/sincronizar/painel.php");
// POSTs a JSON request as the panel does.
HttpAnswer post_json(int port, const Json& request, const std::string& origin = "");

// A plain TCP connection to a service on loopback, for what an HTTP client
// library will not do: requests from another loopback address (127.0.0.x),
// bytes sent exactly as written and answers read exactly as they come.
class RawConnection {
  public:
    // Connects from `source` (port chosen by the system); nullptr when the
    // connection cannot be made.
    static std::unique_ptr<RawConnection> open(int port, const std::string& source = "127.0.0.1");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(std::string_view bytes);
    // Everything the service sends until it closes the connection, or until
    // `limit` passes; `closed` tells which.
    std::string read_until_closed(std::chrono::milliseconds limit, bool* closed = nullptr);

  private:
    explicit RawConnection(int socket) : socket_(socket) {}

    int socket_;
};

// A POST of `body` to the panel path, written out by hand, that asks for the
// connection to be closed after the answer.
std::string raw_post(const std::string& body);

}  // namespace vorlane::service::testing
