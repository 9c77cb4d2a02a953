#include "panels/silence_alert.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

namespace vorlane::service {

namespace {

// Runs queued beyond this are dropped with a line in the log: a command that
// hangs every time must not let the queue grow without end.
constexpr std::size_t kMostQueued = 1000;
constexpr auto kWaitStep = std::chrono::milliseconds(50);
// When the service stops, a running command may finish this long on its own
// (a mail on its way is usually sent by then); then its process group is
// asked to end (SIGTERM) and, after as long again, killed. systemd waits 90 s
// for the whole service to stop.
constexpr auto kStoppingGrace = std::chrono::seconds(2);
// For a command started without a PATH of the service's own, as by hand with
// env -i.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

std::string local_text(std::int64_t second) {
    if (second == 0) {
        return "";
    }
    const auto seconds = static_cast<std::time_t>(second);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

// The command's whole environment: the panel's variables and the service's
// PATH, nothing else. The service's own environment holds secrets (a
// database password in PGPASSWORD) that an alert has no business with, and a
// command that needs more sets it in its own text.
std::vector<std::string> command_environment(const std::map<std::string, std::string>& variables) {
    const char* path = std::getenv("PATH");
    std::vector<std::string> entries = {std::string("PATH=") +
                                        (path != nullptr && *path != '\0' ? path : kDefaultPath)};
    for (const auto& [name, value] : variables) {
        std::string entry = name;
        entry += '=';
        entry += value;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// How the command is started, as posix_spawn takes it: in a process group
// of its own, so that a command past its time is killed with everything it
// started; with the signals the service blocks or ignores back to normal;
// and with none of the service's descriptors but standard input, output and
// error. The listening socket and the connections are close-on-exec already,
// but one accepted just while a command starts may not be marked yet; a
// command that left a child behind would then keep it, or the port, and the
// next start of the service would fail.
struct SpawnSettings {
    SpawnSettings() {
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t files{};
};

// A value as the log shows it: one line, whatever a client sent.
std::string one_line(std::string_view text) {
    std::string line;
    for (const char each : text) {
        line += (each == '\n' || each == '\r') ? ' ' : each;
    }
    return line;
}

}  // namespace

std::map<std::string, std::string> alert_environment(const PanelRow& row, bool silent,
                                                     std::int64_t now) {
    return {
        {"VORLANE_PANEL_STATE", silent ? "silencioso" : "respondendo"},
        {"VORLANE_PANEL_NAME", row.name},
        {"VORLANE_PANEL_ADDRESS", row.key.address},
        {"VORLANE_PANEL_USER_AGENT", row.key.user_agent},
        {"VORLANE_PANEL_ACCOUNT", row.user_name},
        {"VORLANE_PANEL_LAST_POLL", local_text(row.last_poll)},
        {"VORLANE_PANEL_LAST_SIGN_IN", local_text(row.last_sign_in)},
        {"VORLANE_PANEL_HOURS", row.hours},
        {"VORLANE_PANEL_EVENT_TIME", local_text(now)},
    };
}

SilenceAlert::SilenceAlert(std::string command, Logger log, std::chrono::seconds time_limit)
    : command_(std::move(command)),
      log_(std::move(log)),
      time_limit_(time_limit),
      runner_([this](const std::stop_token& stop) { run_queued(stop); }) {}

SilenceAlert::~SilenceAlert() {
    runner_.request_stop();
    wake_.notify_all();
}

void SilenceAlert::announce(const PanelRow& row, bool silent, std::int64_t now) {
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kMostQueued) {
            log_("alert dropped, too many waiting: panel " + one_line(row.key.address));
            return;
        }
        queue_.push_back(alert_environment(row, silent, now));
    }
    wake_.notify_one();
}

void SilenceAlert::run_queued(const std::stop_token& stop) {
    for (;;) {
        std::map<std::string, std::string> variables;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [this] { return !queue_.empty(); });
            if (stop.stop_requested()) {
                // The service is stopping: what waits is dropped, not run,
                // so that stopping never waits for a queue of commands.
                if (!queue_.empty()) {
                    log_(std::to_string(queue_.size()) +
                         " alerts dropped, the service is stopping");
                }
                return;
            }
            variables = std::move(queue_.front());
            queue_.pop_front();
        }
        run_one(variables, stop);
    }
}

void SilenceAlert::run_one(const std::map<std::string, std::string>& variables,
                           const std::stop_token& stop) {
    const std::string about = "alert for panel \"" + one_line(variables.at("VORLANE_PANEL_NAME")) +
                              "\" at " + one_line(variables.at("VORLANE_PANEL_ADDRESS")) + " (" +
                              variables.at("VORLANE_PANEL_STATE") + ")";
    std::vector<std::string> entries = command_environment(variables);
    std::vector<char*> environment;
    environment.reserve(entries.size() + 1);
    for (std::string& entry : entries) {
        environment.push_back(entry.data());
    }
    environment.push_back(nullptr);
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::vector<char*> arguments = {shell.data(), flag.data(), command_.data(), nullptr};

    SpawnSettings settings;
    pid_t child = 0;
    const int spawned = posix_spawn(&child, shell.c_str(), &settings.files, &settings.attributes,
                                    arguments.data(), environment.data());
    if (spawned != 0) {
        log_(about + ": cannot start the command");
        return;
    }
    log_(about + ": started");
    const auto deadline = std::chrono::steady_clock::now() + time_limit_;
    std::optional<std::chrono::steady_clock::time_point> stopping_since;
    bool asked_to_end = false;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            break;
        }
        if (ended < 0) {
            log_(about + ": lost track of the command");
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            log_(about + ": killed after " + std::to_string(time_limit_.count()) + " s");
            return;
        }
        if (stop.stop_requested()) {
            stopping_since = stopping_since.value_or(now);
            if (!asked_to_end && now >= *stopping_since + kStoppingGrace) {
                kill(-child, SIGTERM);
                asked_to_end = true;
            }
            if (now >= *stopping_since + 2 * kStoppingGrace) {
                kill(-child, SIGKILL);
                waitpid(child, &status, 0);
                log_(about + ": killed, the service is stopping");
                return;
            }
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    if (WIFEXITED(status)) {
        log_(about + ": ended with status " + std::to_string(WEXITSTATUS(status)));
    } else {
        log_(about + ": ended by signal " + std::to_string(WTERMSIG(status)));
    }
}

}  // namespace vorlane::service
