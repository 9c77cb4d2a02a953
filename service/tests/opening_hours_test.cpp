// Opening hours as IT writes them, and when a panel counts as silent.

#include "panels/opening_hours.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "keeping.hpp"
#include "panels/panel_watch.hpp"

namespace vorlane::service {
namespace {

// 14 December 2026 is a Monday; times are UTC, the zone these tests use.
std::int64_t at(int day_of_month, int hour, int minute) {
    std::tm date{};
    date.tm_year = 2026 - 1900;
    // tm_mon counts from 0, so 11 is December, just as tm_year counts from 1900. The seconds stay
    // 0 from the empty braces.
    date.tm_mon = 11;
    date.tm_mday = day_of_month;
    date.tm_hour = hour;
    date.tm_min = minute;
    // timegm reads the fields as UTC whatever zone the process is set to, which mktime would not.
    return static_cast<std::int64_t>(timegm(&date));
}

class OpeningHoursTest : public ::testing::Test {
  protected:
    // The zone is set before each test so that hours written as local time line up with the
    // moments from at(). A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(use_time_zone("UTC")); }
};

TEST_F(OpeningHoursTest, ReadsTheFormAndAnswersWhetherOpen) {
    struct Case {
        const char* hours;
        std::int64_t moment;
        bool open;
    };
    // The 14th is a Monday, the 18th a Friday, the 19th a Saturday and the 20th a Sunday. The
    // opening minute counts as open, the closing one as closed: 07:00 is in, 19:00 is out. A range
    // of days may run over the week's end: sex-seg takes in Sunday the 20th but not Wednesday the
    // 16th.
    const Case cases[] = {
        {"seg-sex 07:00-19:00", at(14, 7, 0), true},
        {"seg-sex 07:00-19:00", at(14, 6, 59), false},
        {"seg-sex 07:00-19:00", at(14, 19, 0), false},
        {"seg-sex 07:00-19:00", at(18, 18, 59), true},
        {"seg-sex 07:00-19:00", at(19, 10, 0), false},
        {"seg-sex 07:00-19:00; sáb 08:00-12:00", at(19, 10, 0), true},
        {"seg-sex 07:00-19:00; sab 08:00-12:00", at(19, 12, 0), false},
        {"dom 00:00-24:00", at(20, 23, 59), true},
        {"sex-seg 22:00-24:00", at(20, 23, 0), true},
        {"sex-seg 22:00-24:00", at(16, 23, 0), false},
    };
    for (const Case& each : cases) {
        auto hours = OpeningHours::parse(each.hours);
        // Stops the whole test, since value() below needs hours that were parsed; a wrong answer
        // further down only marks its own row.
        ASSERT_TRUE(hours) << each.hours;
        EXPECT_EQ(hours.value().open_at(each.moment), each.open)
            << each.hours << " at " << utc_text(each.moment);
    }
}

TEST_F(OpeningHoursTest, RefusesWhatItCannotRead) {
    // 19:00-07:00 is refused rather than read as running overnight, so such a stretch has to be
    // written as two, split at 24:00 and 00:00, as the next test does.
    for (const char* text :
         {"", ";", "seg-sex", "segunda 07:00-19:00", "seg-sex 7:00-19:00", "seg-sex 19:00-07:00",
          "seg-sex 07:00-24:01", "seg-sex 07:60-19:00", "seg-xyz 07:00-19:00", "seg-sex 07:00"}) {
        EXPECT_FALSE(OpeningHours::parse(text)) << text;
    }
}

TEST_F(OpeningHoursTest, AStretchOverMidnightOpenedTheEveningBefore) {
    auto hours = OpeningHours::parse("seg 22:00-24:00; ter 00:00-06:00");
    ASSERT_TRUE(hours);
    // Tuesday 03:00 lies in the second stretch, but that one begins where Monday's ends, so the
    // two count as one opening and the answer is Monday 22:00, not Tuesday 00:00.
    EXPECT_EQ(hours.value().opened_at(at(15, 3, 0)), at(14, 22, 0));
    EXPECT_EQ(hours.value().opened_at(at(15, 7, 0)), std::nullopt);
}

TEST_F(OpeningHoursTest, SilentOnlyPastTwoMinutesInsideTheHours) {
    auto hours = OpeningHours::parse("seg-sex 07:00-19:00");
    ASSERT_TRUE(hours);
    // Nearly two weeks before the other moments, so the start of the watch excuses no silence
    // unless a case sets its own.
    const std::int64_t long_ago = at(1, 0, 0);
    struct Case {
        const char* what;
        std::int64_t last_poll;
        std::int64_t now;
        std::int64_t watching_since;
        PanelState state;
    };
    // The two minutes run from the latest of the last poll, the opening and the start of the
    // watch. Polled on Friday at 18:00, a panel is one minute late on Monday at 07:01 and three at
    // 07:03, so only the latter is silent. In the last case the poll is 61 minutes old, but the
    // watch is one minute old.
    const Case cases[] = {
        {"polled a minute ago", at(14, 10, 0), at(14, 10, 1), long_ago, PanelState::answering},
        {"exactly at the bound", at(14, 10, 0), at(14, 10, 2), long_ago, PanelState::answering},
        {"past the bound", at(14, 10, 0), at(14, 10, 3), long_ago, PanelState::silent},
        {"outside the hours", at(14, 10, 0), at(14, 20, 0), long_ago, PanelState::sleeping},
        {"a minute after opening", at(11, 18, 0), at(14, 7, 1), long_ago, PanelState::answering},
        {"three minutes after opening", at(11, 18, 0), at(14, 7, 3), long_ago, PanelState::silent},
        {"the service just started", at(14, 9, 0), at(14, 10, 1), at(14, 10, 0),
         PanelState::answering},
    };
    for (const Case& each : cases) {
        PanelRow row;
        row.last_poll = each.last_poll;
        EXPECT_EQ(panel_state(row, hours.value(), each.now, each.watching_since), each.state)
            << each.what;
    }
    PanelRow row;
    row.last_poll = at(14, 10, 0);
    // Twelve hours after the poll, at a time when the weekday hours above would give sleeping.
    EXPECT_EQ(panel_state(row, OpeningHours(), at(14, 22, 0), long_ago), PanelState::silent)
        << "an account without hours is always open";
}

}  // namespace
}  // namespace vorlane::service
