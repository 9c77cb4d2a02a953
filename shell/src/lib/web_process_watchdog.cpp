#include "web_process_watchdog.hpp"

#include <algorithm>

namespace vorlane {

void WebProcessWatchdog::started(TimePoint now) {
    loaded_at_ = now;
    unresponsive_since_.reset();
    heartbeat_pending_since_.reset();
    last_heartbeat_.reset();
}

WatchdogStep WebProcessWatchdog::process_gone(TimePoint now) {
    terminating_since_.reset();
    unresponsive_since_.reset();
    heartbeat_pending_since_.reset();
    waiting_for_operator_ = false;
    // Whatever the dead process still owed us is no longer awaited.
    ++heartbeat_id_;
    if (notice_shown_) {
        // Resting behind the notice: the page that just failed was a slow
        // retry (or died before one), so the next attempt keeps the slow pace.
        next_slow_retry_ = now + settings_.slow_retry_interval;
        return WatchdogStep::none;
    }
    return reload_or_rest(now);
}

void WebProcessWatchdog::responsiveness_changed(bool responsive, TimePoint now) {
    if (responsive) {
        unresponsive_since_.reset();
    } else if (!unresponsive_since_) {
        unresponsive_since_ = now;
    }
}

bool WebProcessWatchdog::heartbeat_due(TimePoint now) const {
    // No heartbeat before the first load, to a process being ended, while
    // no page is up (waiting for a slow retry), or while one is on its way.
    if (!loaded_at_ || terminating_since_ || next_slow_retry_ || heartbeat_pending_since_) {
        return false;
    }
    return !last_heartbeat_ || now - *last_heartbeat_ >= settings_.heartbeat_interval;
}

WebProcessWatchdog::HeartbeatId WebProcessWatchdog::heartbeat_sent(TimePoint now) {
    heartbeat_pending_since_ = now;
    last_heartbeat_ = now;
    return ++heartbeat_id_;
}

void WebProcessWatchdog::heartbeat_answered(HeartbeatId id, TimePoint) {
    if (id != heartbeat_id_) return;
    heartbeat_pending_since_.reset();
    // Only a heartbeat sent after the message box opened proves that it has
    // been closed. The answer to one sent before it can arrive after it: the
    // platform hands over the box's request ahead of answers already queued.
    if (id > last_heartbeat_before_box_) waiting_for_operator_ = false;
}

void WebProcessWatchdog::message_box_shown(TimePoint) {
    waiting_for_operator_ = true;
    last_heartbeat_before_box_ = heartbeat_id_;
    unresponsive_since_.reset();
}

WatchdogStep WebProcessWatchdog::tick(TimePoint now) {
    if (terminating_since_) {
        // The end of a process we asked to end normally comes back at once;
        // if it never does, the page is loaded again all the same.
        if (now - *terminating_since_ >= settings_.unresponsive_limit) return process_gone(now);
        return WatchdogStep::none;
    }
    if (next_slow_retry_) {
        if (now < *next_slow_retry_) return WatchdogStep::none;
        next_slow_retry_.reset();
        return reload(now);
    }
    if (const auto frozen = frozen_since();
        frozen && now - *frozen >= settings_.unresponsive_limit) {
        terminating_since_ = now;
        heartbeat_pending_since_.reset();
        return WatchdogStep::terminate;
    }
    if (notice_shown_ && loaded_at_ && now - *loaded_at_ >= settings_.healthy_after &&
        !frozen_since()) {
        notice_shown_ = false;
    }
    return WatchdogStep::none;
}

int WebProcessWatchdog::recent_reloads(TimePoint now) const {
    return static_cast<int>(std::count_if(reloads_.begin(), reloads_.end(), [&](TimePoint at) {
        return now - at < settings_.budget_window;
    }));
}

WatchdogStep WebProcessWatchdog::reload_or_rest(TimePoint now) {
    forget_old_reloads(now);
    if (recent_reloads(now) < settings_.max_reloads) return reload(now);
    // The page keeps failing: reloading it at once again would only make the
    // screen flicker. The notice covers it and the attempts slow down.
    notice_shown_ = true;
    next_slow_retry_ = now + settings_.slow_retry_interval;
    return WatchdogStep::none;
}

WatchdogStep WebProcessWatchdog::reload(TimePoint now) {
    reloads_.push_back(now);
    loaded_at_ = now;
    unresponsive_since_.reset();
    heartbeat_pending_since_.reset();
    last_heartbeat_.reset();
    return WatchdogStep::reload;
}

void WebProcessWatchdog::forget_old_reloads(TimePoint now) {
    while (!reloads_.empty() && now - reloads_.front() >= settings_.budget_window) {
        reloads_.pop_front();
    }
}

std::optional<WebProcessWatchdog::TimePoint> WebProcessWatchdog::frozen_since() const {
    if (waiting_for_operator_) return std::nullopt;
    if (unresponsive_since_ && heartbeat_pending_since_) {
        return std::min(*unresponsive_since_, *heartbeat_pending_since_);
    }
    return unresponsive_since_ ? unresponsive_since_ : heartbeat_pending_since_;
}

}  // namespace vorlane
