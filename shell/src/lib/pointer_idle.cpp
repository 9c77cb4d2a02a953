/*
 * Movements and touches restart the delay and clear the hidden flag; hide_due sets it, so each
 * rest is reported once.
 */
#include "pointer_idle.hpp"

namespace vorlane {

bool PointerIdle::moved(TimePoint now, double x, double y) {
    const std::pair<double, double> here{x, y};
    if (position_ && *position_ == here) return false;
    position_ = here;
    return touched(now);
}

bool PointerIdle::touched(TimePoint now) {
    last_movement_ = now;
    const bool was_hidden = hidden_;
    hidden_ = false;
    return was_hidden;
}

bool PointerIdle::hide_due(TimePoint now) {
    if (hidden_ || now - last_movement_ < delay_) return false;
    hidden_ = true;
    return true;
}

std::optional<PointerIdle::Duration> PointerIdle::next_check(TimePoint now) const {
    if (hidden_) return std::nullopt;
    const Duration rested = now - last_movement_;
    // With a 3 s delay, 2 s of rest leaves 1 s; an overdue check gives zero, not a negative wait.
    return rested >= delay_ ? Duration::zero() : delay_ - rested;
}

}  // namespace vorlane
