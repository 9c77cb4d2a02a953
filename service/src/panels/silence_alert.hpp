#pragma once

// The command IT gives with --on-silent, run when a panel turns silent and
// when it answers again. The command line is IT's own and runs under
// /bin/sh; everything about the panel (its name, address, user agent, which
// a client chose) reaches it only in environment variables, never in the
// text the shell reads, so nothing a panel sends can become a command.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "panels/panel_book.hpp"

namespace vorlane::service {

// A command runs at most this long; past it, it and everything it started
// are killed.
inline constexpr std::chrono::seconds kAlertTimeLimit{30};

// The variables a command gets for one panel: VORLANE_PANEL_STATE is
// "silencioso" or "respondendo"; the others name the panel.
std::map<std::string, std::string> alert_environment(const PanelRow& row, bool silent,
                                                     std::int64_t now);

class SilenceAlert {
  public:
    using Logger = std::function<void(std::string_view)>;

    SilenceAlert(std::string command, Logger log,
                 std::chrono::seconds time_limit = kAlertTimeLimit);
    ~SilenceAlert();
    SilenceAlert(const SilenceAlert&) = delete;
    SilenceAlert& operator=(const SilenceAlert&) = delete;

    // Queues one run and returns at once; runs happen one after another on a
    // thread of their own. Going away drops the runs still queued and ends a
    // running command within a few seconds.
    void announce(const PanelRow& row, bool silent, std::int64_t now);

  private:
    void run_queued(const std::stop_token& stop);
    void run_one(const std::map<std::string, std::string>& variables, const std::stop_token& stop);

    std::string command_;
    Logger log_;
    std::chrono::seconds time_limit_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::map<std::string, std::string>> queue_;
    std::jthread runner_;
};

}  // namespace vorlane::service
