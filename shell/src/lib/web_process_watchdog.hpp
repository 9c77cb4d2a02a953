#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace vorlane {

// How the shell looks after the page's web process. The numbers are one
// place to tune the trade-off between a panel that comes back at once and a
// panel that does not flicker through a crash loop.
struct WatchdogSettings {
    using Duration = std::chrono::steady_clock::duration;

    // Reloads allowed within `budget_window` before the shell stops
    // reloading at once and shows its calm notice instead.
    int max_reloads = 3;
    Duration budget_window = std::chrono::minutes(1);
    // Pace of the reloads once the budget is spent.
    Duration slow_retry_interval = std::chrono::seconds(30);
    // A page that has neither answered a heartbeat nor been reported
    // responsive for this long counts as frozen and its process is replaced.
    Duration unresponsive_limit = std::chrono::seconds(8);
    // How often a heartbeat goes to the page while the last one is answered.
    Duration heartbeat_interval = std::chrono::seconds(2);
    // How long a reloaded page has to run without trouble before the notice
    // goes away again.
    Duration healthy_after = std::chrono::seconds(15);
};

// What the platform is asked to do after an event or a tick.
enum class WatchdogStep {
    none,
    // Load the page again from the shell's own origin.
    reload,
    // End the frozen web process; its end comes back as `process_gone`.
    terminate,
};

// The decisions behind keeping the panel's web process alive, as plain logic
// over the instants the platform passes in (so a test can drive it with a fake
// clock): when a web process counts as frozen, when a reload may happen at
// once, when the reload budget is spent and the calm notice covers the
// screen, and when the page is healthy again.
class WebProcessWatchdog {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using HeartbeatId = std::uint64_t;

    explicit WebProcessWatchdog(WatchdogSettings settings = {}) : settings_(settings) {}

    const WatchdogSettings& settings() const { return settings_; }

    // The page was loaded the first time; watching starts now.
    void started(TimePoint now);

    // The web process ended: crashed, killed, out of memory, or ended on
    // this watchdog's own request. (The shell's own termination at shutdown
    // never reaches here.)
    WatchdogStep process_gone(TimePoint now);

    // WebKit's own view of whether the web process answers.
    void responsiveness_changed(bool responsive, TimePoint now);

    // Whether a heartbeat should go to the page now.
    bool heartbeat_due(TimePoint now) const;
    // Records a heartbeat sent now; its answer must carry the returned id.
    HeartbeatId heartbeat_sent(TimePoint now);
    // An answer (or an error: the page's process answered either way). An
    // answer to a heartbeat of an earlier page is ignored.
    void heartbeat_answered(HeartbeatId id, TimePoint now);

    // The page opened a message box (`alert`): its script waits for the
    // operator, however long that takes, and answers no heartbeat meanwhile.
    // That wait is not a freeze; watching resumes with the next answer.
    void message_box_shown(TimePoint now);

    // Runs once a second or so: finds a frozen page, a slow retry that is due,
    // a page that has become healthy again.
    WatchdogStep tick(TimePoint now);

    // Whether the calm notice should cover the screen.
    bool notice_shown() const { return notice_shown_; }

    // Reloads made within the budget window ending at `now`.
    int recent_reloads(TimePoint now) const;

  private:
    // Decides between a reload now and the slow pace behind the notice.
    WatchdogStep reload_or_rest(TimePoint now);
    WatchdogStep reload(TimePoint now);
    void forget_old_reloads(TimePoint now);
    std::optional<TimePoint> frozen_since() const;

    WatchdogSettings settings_;
    std::deque<TimePoint> reloads_;
    // Set while the web process is being ended on our request.
    std::optional<TimePoint> terminating_since_;
    // Set while the budget is spent: when the next slow retry is due.
    std::optional<TimePoint> next_slow_retry_;
    // When the page now shown was (re)loaded.
    std::optional<TimePoint> loaded_at_;
    std::optional<TimePoint> unresponsive_since_;
    std::optional<TimePoint> heartbeat_pending_since_;
    std::optional<TimePoint> last_heartbeat_;
    HeartbeatId heartbeat_id_ = 0;
    bool waiting_for_operator_ = false;
    // The last heartbeat sent before the latest message box opened.
    HeartbeatId last_heartbeat_before_box_ = 0;
    bool notice_shown_ = false;
};

}  // namespace vorlane
