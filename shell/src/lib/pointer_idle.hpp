#pragma once

#include <chrono>
#include <optional>

namespace vorlane {

// When the mouse pointer over the panel is hidden and shown again, as plain
// logic over the instants and positions the platform passes in. Nobody uses a
// mouse on a waiting-room TV, so a pointer left over the panel only hides the
// text under it; an operator who moves the mouse gets it back at once.
class PointerIdle {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;

    static constexpr Duration kDefaultDelay = std::chrono::seconds(3);

    // The pointer counts as resting from `now` on, visible.
    explicit PointerIdle(TimePoint now, Duration delay = kDefaultDelay)
        : delay_(delay), last_movement_(now) {}

    // The pointer was reported at (x, y). Reports at the position already
    // known (windowing systems repeat them when something changes beneath a
    // still pointer) are not movements. Returns true when the pointer has to
    // be shown again.
    bool moved(TimePoint now, double x, double y);

    // A click or a key on the pointer's behalf: shows the pointer again
    // without a known position. Returns true when it has to be shown.
    bool touched(TimePoint now);

    // Returns true when the pointer has rested long enough and has to be
    // hidden now.
    bool hide_due(TimePoint now);

    // How long from `now` until `hide_due` can next say yes; nothing while
    // the pointer is hidden, since only a movement changes that.
    std::optional<Duration> next_check(TimePoint now) const;

    bool hidden() const { return hidden_; }

  private:
    Duration delay_;
    TimePoint last_movement_;
    std::optional<std::pair<double, double>> position_;
    bool hidden_ = false;
};

}  // namespace vorlane
