/*
 * Runs the service as a child process and talks to it over loopback. A command runs to its end
 * with its standard streams in temporary files, while a server is started with its output on a
 * pipe, which is read until the listening line gives the port. Tests then reach that port through
 * an HTTP client or a raw socket. A ServiceProcess owns its child and the pipe: its destructor
 * kills and reaps a child that has not been waited for.
 */
#include "service_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vorlane::service::testing {

namespace {

// Generous: the first start under the sanitizers on a loaded machine is slow.
constexpr int kStartupMilliseconds = 60000;

// The pointers lead into the strings of the caller's vector, which must stay alive and unchanged
// until the spawn is done. The closing null pointer is how the new process finds the end of the
// list.
std::vector<char*> as_argv(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// The current environment with some variables set on top.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // An inherited entry is dropped when extra sets the same name. Keeping both would leave
        // two entries for one variable, and a lookup could find the old value: with A=1 inherited
        // and A=2 in extra, only A=2 is passed on.
        if (!extra.contains(text.substr(0, text.find('=')))) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : extra) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child ended by a signal is given 128 plus the signal's number, as shells do, so SIGKILL (9)
// gives 137.
int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    return 128 + WTERMSIG(wait_status);
}

}  // namespace

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("vorlane-service-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // Taking the error code keeps remove_all from throwing for filesystem errors inside a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

CommandOutcome run_service_command(const std::vector<std::string>& arguments,
                                   const std::string& input) {
    // Files let the child write any amount while this side simply waits; with pipes, a full one
    // would block it. The directory goes on return, after both outputs have been read into the
    // outcome.
    TempDir files;
    const std::string in_path = files.file("stdin");
    const std::string out_path = files.file("stdout");
    const std::string err_path = files.file("stderr");
    // The temporary stream closes at the end of this statement, so the input is fully written
    // before the child opens it.
    std::ofstream(in_path, std::ios::binary) << input;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<std::string> command = {VORLANE_SERVICE_EXECUTABLE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto argv = as_argv(command);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    CommandOutcome outcome;
    // posix_spawn returns the error number itself. The outcome then keeps its exit status of -1,
    // which no finished command gives.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return outcome;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exit_status = exit_status_of(status);
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
}

std::unique_ptr<ServiceProcess> ServiceProcess::start(
    const std::string& database, const std::vector<std::string>& extra,
    const std::map<std::string, std::string>& environment) {
    return start_executable(VORLANE_SERVICE_EXECUTABLE, database, extra, environment);
}

std::unique_ptr<ServiceProcess> ServiceProcess::start_with_test_clock(
    const std::string& database, const std::vector<std::string>& extra,
    const std::string& clock_file, std::map<std::string, std::string> environment) {
    // The map is taken by value, so adding the clock file does not alter the caller's.
    environment["VORLANE_TEST_CLOCK_FILE"] = clock_file;
    return start_executable(VORLANE_SERVICE_TEST_CLOCK_EXECUTABLE, database, extra, environment);
}

std::unique_ptr<ServiceProcess> ServiceProcess::start_executable(
    const std::string& executable, const std::string& database,
    const std::vector<std::string>& extra, const std::map<std::string, std::string>& environment) {
    std::array<int, 2> output{};
    // Close-on-exec keeps both original ends out of the child. The copy made onto descriptor 1
    // below does not carry the flag, so standard output is the one write end the child keeps.
    if (pipe2(output.data(), O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot create a pipe";
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // Port 0 lets the system choose a free port, so servers can run side by side; the real number
    // is known only from the listening line.
    std::vector<std::string> command = {executable,    "serve", "--listen",
                                        "127.0.0.1:0", "--db",  database};
    command.insert(command.end(), extra.begin(), extra.end());
    auto argv = as_argv(command);
    auto environment_entries = environment_with(environment);
    auto envp = as_argv(environment_entries);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read below would never see the end of output
    // when the child exits.
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        ADD_FAILURE() << "cannot start " << argv[0];
        return nullptr;
    }
    // From here on the object owns the child and the read end, so every failing path below kills,
    // reaps and closes just by returning.
    std::unique_ptr<ServiceProcess> process(new ServiceProcess(pid, output[0]));

    // Reads standard output until the line "listening on http://HOST:PORT/...".
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartupMilliseconds);
    std::string& text = process->banner_;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto line_start = text.find("listening on ");
        // The line must be complete before it is parsed, since a read may stop midway: ":43" could
        // be the start of ":43210".
        if (line_start != std::string::npos && text.find('\n', line_start) != std::string::npos) {
            const auto port_start = text.find(':', text.find("://", line_start) + 3) + 1;
            process->port_ = std::stoi(text.substr(port_start));
            return process;
        }
        pollfd ready{output[0], POLLIN, 0};
        // Waits in slices of 200 ms, so the deadline is checked even when the service prints
        // nothing.
        if (poll(&ready, 1, 200) > 0) {
            std::array<char, 512> chunk{};
            const auto count = read(output[0], chunk.data(), chunk.size());
            // End of output means that the service has exited or closed it, so there is no point
            // in waiting out the full minute.
            if (count <= 0) {
                break;
            }
            text.append(chunk.data(), static_cast<std::size_t>(count));
        }
    }
    ADD_FAILURE() << "the service did not start; its output: " << text;
    return nullptr;
}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0) {
        kill_hard();
    }
    close(output_fd_);
}

int ServiceProcess::wait_for_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the process id may be given to another process. Zero tells the destructor that
    // there is nothing left to kill.
    pid_ = 0;
    return exit_status_of(status);
}

int ServiceProcess::stop() {
    kill(pid_, SIGTERM);
    return wait_for_exit();
}

void ServiceProcess::kill_hard() {
    kill(pid_, SIGKILL);
    (void)wait_for_exit();
}

HttpAnswer send_request(int port, const std::string& method, const std::string& body,
                        const std::map<std::string, std::string>& headers,
                        const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(60));
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    for (const auto& [name, value] : headers) {
        request.set_header(name, value);
    }
    // A Content-Type given by the caller is kept; otherwise only a request with a body is labelled
    // as JSON.
    if (!body.empty() && !request.has_header("Content-Type")) {
        request.set_header("Content-Type", "application/json");
    }
    auto result = client.send(request);
    HttpAnswer answer;
    if (!result) {
        ADD_FAILURE() << "no answer from the service: " << httplib::to_string(result.error());
        // The status stays 0, which is not an HTTP status, so a missing answer cannot pass for a
        // real one.
        return answer;
    }
    answer.status = result->status;
    for (const auto& [name, value] : result->headers) {
        answer.headers[name] = value;
    }
    answer.body = result->body;
    return answer;
}

HttpAnswer post_json(int port, const Json& request, const std::string& origin) {
    std::map<std::string, std::string> headers;
    if (!origin.empty()) {
        headers["Origin"] = origin;
    }
    return send_request(port, "POST", request.dump(), headers);
}

std::unique_ptr<RawConnection> RawConnection::open(int port, const std::string& source) {
    const int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) {
        return nullptr;
    }
    // Owned at once, so the socket is closed on the failing path below.
    std::unique_ptr<RawConnection> connection(new RawConnection(socket_fd));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    // Binding before connecting fixes the source address the service will see, such as 127.0.0.2.
    // The local port was left at zero, so the system picks it.
    if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr) != 1 ||
        bind(socket_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        connect(socket_fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        return nullptr;
    }
    return connection;
}

RawConnection::~RawConnection() {
    close(socket_);
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the other side into a failed send instead of a SIGPIPE that would
        // end the test program.
        const auto sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string RawConnection::read_until_closed(std::chrono::milliseconds limit, bool* closed) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string received;
    bool ended = false;
    for (;;) {
        // The time left is worked out again for each round, so the limit covers the whole answer
        // and a slow trickle of bytes cannot extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{socket_, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        std::array<char, 4096> chunk{};
        const auto count = recv(socket_, chunk.data(), chunk.size(), 0);
        // A reset connection counts as closed just like an orderly end. When the time runs out
        // instead, ended stays false and whatever arrived so far is returned.
        if (count <= 0) {
            ended = true;
            break;
        }
        received.append(chunk.data(), static_cast<std::size_t>(count));
    }
    if (closed != nullptr) {
        *closed = ended;
    }
    return received;
}

std::string raw_post(const std::string& body) {
    // The length is counted in bytes, as HTTP requires. Asking for the connection to be closed
    // lets read_until_closed finish with the answer and not wait for its limit.
    return "POST /sincronizar/painel.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace vorlane::service::testing
