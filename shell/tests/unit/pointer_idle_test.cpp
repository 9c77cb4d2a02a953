/*
 * Drives PointerIdle through scripted moments instead of a real clock, so no test waits. Each
 * table row is a list of events, and after each event the test compares both the reported change
 * and the hidden state. The object carries its state from one event to the next, so the order
 * inside a row matters. A separate test covers next_check, which tells how long to wait before
 * asking again.
 */
#include "pointer_idle.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using TimePoint = PointerIdle::TimePoint;

// Event times are offsets from this fixed instant, which keeps the results independent of when the
// test runs.
const TimePoint kStart{std::chrono::hours(100)};

// One event at an instant after the start, and what the pointer must do.
struct Event {
    enum Kind { move, touch, check } kind;
    std::chrono::milliseconds at;
    // Read for move events alone; touch and check rows leave the position at zero.
    double x = 0;
    double y = 0;
};

struct Case {
    std::string name;
    std::vector<Event> input;
    // For each event: whether the pointer changes (shown after a move or
    // touch, hidden after a check), and whether it is hidden afterwards.
    std::vector<std::pair<bool, bool>> output;
};

class PointerIdleCases : public testing::TestWithParam<Case> {};

TEST_P(PointerIdleCases, HidesAfterRestAndShowsOnMovement) {
    const Case& c = GetParam();
    PointerIdle idle(kStart, 3s);
    // The loop indexes both lists with the same counter, so a row with unequal lists must stop
    // here.
    ASSERT_EQ(c.input.size(), c.output.size());
    for (std::size_t i = 0; i < c.input.size(); ++i) {
        const Event& e = c.input[i];
        const TimePoint now = kStart + e.at;
        bool changed = false;
        switch (e.kind) {
            case Event::move:
                changed = idle.moved(now, e.x, e.y);
                break;
            case Event::touch:
                changed = idle.touched(now);
                break;
            case Event::check:
                changed = idle.hide_due(now);
                break;
        }
        EXPECT_EQ(changed, c.output[i].first) << c.name << ", event " << i;
        EXPECT_EQ(idle.hidden(), c.output[i].second) << c.name << ", event " << i;
    }
}

// The delay is inclusive: 2999 ms of rest is too little and 3000 ms hides. In the row with the
// repeated position, the move at 1000 ms makes the check at 4000 ms hide the pointer. The report
// at 4100 ms, still at 7,7, leaves it hidden, and the change to 8,7 at 4200 ms shows it.
INSTANTIATE_TEST_SUITE_P(
    Table, PointerIdleCases,
    testing::Values(
        Case{"rest from the start hides after the delay",
             {{Event::check, 2999ms}, {Event::check, 3000ms}, {Event::check, 9000ms}},
             {{false, false}, {true, true}, {false, true}}},
        Case{"a movement restarts the rest",
             {{Event::move, 2000ms, 5, 5}, {Event::check, 4000ms}, {Event::check, 5000ms}},
             {{false, false}, {false, false}, {true, true}}},
        Case{"a movement while hidden shows it at once",
             {{Event::check, 3000ms},
              {Event::move, 3500ms, 9, 1},
              {Event::check, 6000ms},
              {Event::check, 6500ms}},
             {{true, true}, {true, false}, {false, false}, {true, true}}},
        Case{"a report at the same position is not a movement",
             {{Event::move, 1000ms, 7, 7},
              {Event::check, 4000ms},
              {Event::move, 4100ms, 7, 7},
              {Event::move, 4200ms, 8, 7}},
             {{false, false}, {true, true}, {false, true}, {true, false}}},
        Case{"a click without movement shows it too",
             {{Event::check, 3000ms}, {Event::touch, 3100ms}, {Event::check, 6099ms}},
             {{true, true}, {true, false}, {false, false}}}),
    [](const testing::TestParamInfo<Case>& param) {
        std::string name = param.param.name;
        // GoogleTest accepts only letters, digits and underscores in a test name, so the spaces of
        // the row names are replaced. The cast is needed because isalnum is undefined for negative
        // char values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(PointerIdle, NextCheckCountsDownAndStopsWhileHidden) {
    PointerIdle idle(kStart, 3s);
    EXPECT_EQ(idle.next_check(kStart), std::optional<PointerIdle::Duration>(3s));
    EXPECT_EQ(idle.next_check(kStart + 1s), std::optional<PointerIdle::Duration>(2s));
    // Two seconds overdue still gives zero, not a negative wait.
    EXPECT_EQ(idle.next_check(kStart + 5s), std::optional<PointerIdle::Duration>(0s));
    ASSERT_TRUE(idle.hide_due(kStart + 5s));
    // While hidden there is nothing to wait for, so no time is given until a movement starts the
    // count again.
    EXPECT_EQ(idle.next_check(kStart + 6s), std::nullopt);
    idle.moved(kStart + 7s, 1, 1);
    EXPECT_EQ(idle.next_check(kStart + 7s), std::optional<PointerIdle::Duration>(3s));
}

}  // namespace
}  // namespace vorlane
