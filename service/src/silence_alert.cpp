/*
 * Runs a shell command for each panel announced as silent or answering again, without making the
 * announcer wait for it. announce() turns the panel's row into environment variables and queues
 * them under the mutex; one runner thread takes them out in order and sees each command end before
 * starting the next. The constructor starts that thread and the destructor asks it to stop. The
 * logger is called from the announcing thread as well as from the runner, so it must cope with
 * both.
 */
#include "silence_alert.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <vector>

extern char** environ;

namespace vorlane::service {

namespace {

// Runs queued beyond this are dropped with a line in the log: a command that
// hangs every time must not let the queue grow without end.
constexpr std::size_t kMostQueued = 1000;
// waitpid has no time limit of its own, so the runner polls at this step; an ended command is
// noticed about this much late.
constexpr auto kWaitStep = std::chrono::milliseconds(50);

std::string local_text(std::int64_t second) {
    // Second 0 stands for no time at all and gives an empty variable rather than a date in 1970.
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

// The process's environment with `variables` set over it, as posix_spawn
// takes it.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& variables) {
    std::vector<std::string> entries;
    for (char** each = environ; each != nullptr && *each != nullptr; ++each) {
        const std::string_view entry(*each);
        const std::string name(entry.substr(0, entry.find('=')));
        // An inherited entry with the same name is left out, so the command finds each of these
        // variables once, with our value.
        if (!variables.contains(name)) {
            entries.emplace_back(entry);
        }
    }
    for (const auto& [name, value] : variables) {
        std::string entry = name;
        entry += '=';
        entry += value;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A value as the log shows it: one line, whatever a client sent.
std::string one_line(std::string_view text) {
    std::string line;
    for (const char each : text) {
        line += (each == '\n' || each == '\r') ? ' ' : each;
    }
    return line;
}

}  // namespace

// run_one() reads the state, name and address back with at(), which throws when a key is missing,
// so these names must change in both places.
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

// The thread may run as soon as runner_ is built, so the members it uses must be declared before
// runner_.
SilenceAlert::SilenceAlert(std::string command, Logger log, std::chrono::seconds time_limit)
    : command_(std::move(command)),
      log_(std::move(log)),
      time_limit_(time_limit),
      runner_([this](const std::stop_token& stop) { run_queued(stop); }) {}

SilenceAlert::~SilenceAlert() {
    // A stop ends the wait for new work, not the work itself: the running command and those still
    // queued are finished first, each within its time limit.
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
        // The values are taken now, so the command reports the panel as it was when announced,
        // however long it waits in the queue.
        queue_.push_back(alert_environment(row, silent, now));
    }
    wake_.notify_one();
}

void SilenceAlert::run_queued(const std::stop_token& stop) {
    for (;;) {
        std::map<std::string, std::string> variables;
        {
            std::unique_lock lock(mutex_);
            // On a stop request the wait returns whether the queue still holds something, so false
            // means both stopped and empty.
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) {
                return;
            }
            variables = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run with the mutex released, so that announce() does not block while a command takes its
        // time.
        run_one(variables);
    }
}

void SilenceAlert::run_one(const std::map<std::string, std::string>& variables) {
    const std::string about = "alert for panel \"" + one_line(variables.at("VORLANE_PANEL_NAME")) +
                              "\" at " + one_line(variables.at("VORLANE_PANEL_ADDRESS")) + " (" +
                              variables.at("VORLANE_PANEL_STATE") + ")";
    std::vector<std::string> entries = environment_with(variables);
    std::vector<char*> environment;
    environment.reserve(entries.size() + 1);
    for (std::string& entry : entries) {
        // These pointers lead into the strings of `entries`, which must stay alive and unchanged
        // until posix_spawn has returned.
        environment.push_back(entry.data());
    }
    environment.push_back(nullptr);
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    // The panel's values travel in the environment and are not pasted into the command text, so
    // the shell does not parse them as part of it.
    std::vector<char*> arguments = {shell.data(), flag.data(), command_.data(), nullptr};

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that a command past its time is killed with
    // everything it started. Signals the service blocks are unblocked again.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec; the command gets the default SIGPIPE back,
    // which ends a writer whose reader has gone.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, shell.c_str(), nullptr, &attributes, arguments.data(),
                                    environment.data());
    posix_spawnattr_destroy(&attributes);
    // Only a failure to start the shell shows here. A command the shell cannot find counts as
    // started and ends with status 127.
    if (spawned != 0) {
        log_(about + ": cannot start the command");
        return;
    }
    log_(about + ": started");
    const auto deadline = std::chrono::steady_clock::now() + time_limit_;
    int status = 0;
    for (;;) {
        // Asked before the deadline is checked, so a command that has just finished is logged with
        // its own result rather than as killed.
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            break;
        }
        if (ended < 0) {
            log_(about + ": lost track of the command");
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The negative number addresses the process group, whose id is the child's own because
            // it was spawned with group 0. The blocking waitpid then collects the killed shell,
            // which would otherwise remain as a zombie.
            kill(-child, SIGKILL);
            waitpid(child, &status, 0);
            log_(about + ": killed after " + std::to_string(time_limit_.count()) + " s");
            return;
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
