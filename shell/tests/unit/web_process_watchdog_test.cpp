#include "web_process_watchdog.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vorlane {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
class FakeClock {
  public:
    WebProcessWatchdog::TimePoint now() const { return now_; }
    void advance(WebProcessWatchdog::Clock::duration by) { now_ += by; }

  private:
    WebProcessWatchdog::TimePoint now_{std::chrono::hours(100)};
};

class WatchdogTest : public testing::Test {
  protected:
    WatchdogTest() { watchdog.started(clock.now()); }

    // Moves the clock a second at a time, answering every heartbeat (a
    // healthy page), and returns the first step other than `none`.
    WatchdogStep run_healthy(WebProcessWatchdog::Clock::duration total) {
        for (auto spent = 0s; spent < total; spent += 1s) {
            clock.advance(1s);
            if (watchdog.heartbeat_due(clock.now())) {
                watchdog.heartbeat_answered(watchdog.heartbeat_sent(clock.now()), clock.now());
            }
            if (auto step = watchdog.tick(clock.now()); step != WatchdogStep::none) return step;
        }
        return WatchdogStep::none;
    }

    // A crash, as the platform reports it, one second after the last.
    WatchdogStep crash() {
        clock.advance(1s);
        return watchdog.process_gone(clock.now());
    }

    FakeClock clock;
    WebProcessWatchdog watchdog;
};

TEST_F(WatchdogTest, AHealthyPageIsLeftAlone) {
    EXPECT_EQ(run_healthy(10min), WatchdogStep::none);
    EXPECT_FALSE(watchdog.notice_shown());
}

TEST_F(WatchdogTest, ACrashIsReloadedAtOnceWithoutANotice) {
    EXPECT_EQ(crash(), WatchdogStep::reload);
    EXPECT_FALSE(watchdog.notice_shown());
    EXPECT_EQ(watchdog.recent_reloads(clock.now()), 1);
}

TEST_F(WatchdogTest, PastTheBudgetTheNoticeShowsAndRetriesSlowDown) {
    const auto& settings = watchdog.settings();
    for (int i = 0; i < settings.max_reloads; ++i) ASSERT_EQ(crash(), WatchdogStep::reload);
    EXPECT_EQ(crash(), WatchdogStep::none);
    EXPECT_TRUE(watchdog.notice_shown());

    // Nothing happens before the slow retry is due, then one reload.
    clock.advance(settings.slow_retry_interval - 1s);
    EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::none);
    EXPECT_FALSE(watchdog.heartbeat_due(clock.now()));
    clock.advance(1s);
    EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::reload);
    EXPECT_TRUE(watchdog.notice_shown());

    // The retried page fails too: the next try keeps the slow pace.
    EXPECT_EQ(crash(), WatchdogStep::none);
    clock.advance(settings.slow_retry_interval - 1s);
    EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::none);
    clock.advance(1s);
    EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::reload);
}

TEST_F(WatchdogTest, TheNoticeGoesOnceARetriedPageStaysHealthy) {
    const auto& settings = watchdog.settings();
    for (int i = 0; i <= settings.max_reloads; ++i) static_cast<void>(crash());
    ASSERT_TRUE(watchdog.notice_shown());
    clock.advance(settings.slow_retry_interval);
    ASSERT_EQ(watchdog.tick(clock.now()), WatchdogStep::reload);

    EXPECT_EQ(run_healthy(settings.healthy_after - 1s), WatchdogStep::none);
    EXPECT_TRUE(watchdog.notice_shown());
    EXPECT_EQ(run_healthy(1s), WatchdogStep::none);
    EXPECT_FALSE(watchdog.notice_shown());
}

TEST_F(WatchdogTest, CrashesSpreadOverTimeNeverSpendTheBudget) {
    // One crash every 25 s: at most three fall within any minute.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(run_healthy(24s), WatchdogStep::none);
        EXPECT_EQ(crash(), WatchdogStep::reload) << "crash " << i;
        EXPECT_FALSE(watchdog.notice_shown());
    }
}

TEST_F(WatchdogTest, TheBudgetComesBackAMinuteAfterTheOldestReload) {
    const auto& settings = watchdog.settings();
    for (int i = 0; i < settings.max_reloads; ++i) ASSERT_EQ(crash(), WatchdogStep::reload);
    // The reloads came one second apart; once the oldest is a full window
    // old it no longer counts and one reload is free again.
    clock.advance(settings.budget_window - std::chrono::seconds(settings.max_reloads - 1));
    EXPECT_EQ(watchdog.process_gone(clock.now()), WatchdogStep::reload);
    EXPECT_FALSE(watchdog.notice_shown());
}

// A frozen page is noticed by an unanswered heartbeat, by WebKit's own
// report, or by both; its process is ended and, once it is gone, reloaded.
struct FreezeCase {
    const char* name;
    bool heartbeat_unanswered;
    bool reported_unresponsive;
};

class FreezeTest : public WatchdogTest, public testing::WithParamInterface<FreezeCase> {};

TEST_P(FreezeTest, AFrozenPageIsEndedAfterTheLimitAndThenReloaded) {
    const FreezeCase& freeze = GetParam();
    const auto limit = watchdog.settings().unresponsive_limit;
    ASSERT_TRUE(watchdog.heartbeat_due(clock.now()));
    const auto heartbeat = watchdog.heartbeat_sent(clock.now());
    if (!freeze.heartbeat_unanswered) watchdog.heartbeat_answered(heartbeat, clock.now());
    if (freeze.reported_unresponsive) watchdog.responsiveness_changed(false, clock.now());

    clock.advance(limit - 1s);
    EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::none);
    clock.advance(1s);
    EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::terminate);
    // While the process is being ended nothing else is asked.
    EXPECT_FALSE(watchdog.heartbeat_due(clock.now()));
    EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::none);

    EXPECT_EQ(watchdog.process_gone(clock.now()), WatchdogStep::reload);
    EXPECT_FALSE(watchdog.notice_shown());
    EXPECT_EQ(run_healthy(1min), WatchdogStep::none);
}

INSTANTIATE_TEST_SUITE_P(Freezes, FreezeTest,
                         testing::Values(FreezeCase{"heartbeat", true, false},
                                         FreezeCase{"webkit_report", false, true},
                                         FreezeCase{"both", true, true}),
                         [](const testing::TestParamInfo<FreezeCase>& param) {
                             return param.param.name;
                         });

TEST_F(WatchdogTest, AShortStallIsForgiven) {
    const auto limit = watchdog.settings().unresponsive_limit;
    const auto heartbeat = watchdog.heartbeat_sent(clock.now());
    watchdog.responsiveness_changed(false, clock.now());
    clock.advance(limit - 1s);
    EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::none);
    watchdog.heartbeat_answered(heartbeat, clock.now());
    watchdog.responsiveness_changed(true, clock.now());
    EXPECT_EQ(run_healthy(1min), WatchdogStep::none);
}

TEST_F(WatchdogTest, AMessageBoxWaitingForTheOperatorIsNoFreeze) {
    const auto limit = watchdog.settings().unresponsive_limit;
    const auto heartbeat = watchdog.heartbeat_sent(clock.now());
    watchdog.message_box_shown(clock.now());
    watchdog.responsiveness_changed(false, clock.now());
    for (int i = 0; i < 10; ++i) {
        clock.advance(limit);
        EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::none);
    }
    // Dismissed: the page answers again, and a freeze after that counts.
    watchdog.heartbeat_answered(heartbeat, clock.now());
    watchdog.responsiveness_changed(true, clock.now());
    EXPECT_EQ(run_healthy(1min), WatchdogStep::none);
    static_cast<void>(watchdog.heartbeat_sent(clock.now()));
    clock.advance(limit);
    EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::terminate);
}

TEST_F(WatchdogTest, AnAnswerSentBeforeTheMessageBoxDoesNotEndTheWait) {
    // The page answered a heartbeat and then opened the box, but the answer
    // is handled after the box's request: the page still waits for the
    // operator, and the heartbeats it cannot answer meanwhile are no freeze.
    const auto limit = watchdog.settings().unresponsive_limit;
    const auto before_box = watchdog.heartbeat_sent(clock.now());
    watchdog.message_box_shown(clock.now());
    watchdog.heartbeat_answered(before_box, clock.now());
    for (int i = 0; i < 10; ++i) {
        clock.advance(limit);
        if (watchdog.heartbeat_due(clock.now())) {
            static_cast<void>(watchdog.heartbeat_sent(clock.now()));
        }
        EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::none);
    }
}

TEST_F(WatchdogTest, AnAnswerFromTheDeadPageDoesNotCountForTheNewOne) {
    const auto limit = watchdog.settings().unresponsive_limit;
    const auto old_heartbeat = watchdog.heartbeat_sent(clock.now());
    ASSERT_EQ(crash(), WatchdogStep::reload);

    ASSERT_TRUE(watchdog.heartbeat_due(clock.now()));
    static_cast<void>(watchdog.heartbeat_sent(clock.now()));
    watchdog.heartbeat_answered(old_heartbeat, clock.now());
    clock.advance(limit);
    EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::terminate);
}

TEST_F(WatchdogTest, AnEndThatNeverComesStillLeadsToAReload) {
    static_cast<void>(watchdog.heartbeat_sent(clock.now()));
    clock.advance(watchdog.settings().unresponsive_limit);
    ASSERT_EQ(watchdog.tick(clock.now()), WatchdogStep::terminate);
    clock.advance(watchdog.settings().unresponsive_limit);
    EXPECT_EQ(watchdog.tick(clock.now()), WatchdogStep::reload);
}

TEST_F(WatchdogTest, HeartbeatsGoOneAtATimeAtTheirInterval) {
    const auto interval = watchdog.settings().heartbeat_interval;
    ASSERT_TRUE(watchdog.heartbeat_due(clock.now()));
    const auto heartbeat = watchdog.heartbeat_sent(clock.now());
    clock.advance(interval);
    EXPECT_FALSE(watchdog.heartbeat_due(clock.now())) << "the first is still unanswered";
    watchdog.heartbeat_answered(heartbeat, clock.now());
    EXPECT_TRUE(watchdog.heartbeat_due(clock.now()));
    static_cast<void>(watchdog.heartbeat_sent(clock.now()));
    watchdog.heartbeat_answered(heartbeat + 1, clock.now());
    clock.advance(interval - 1s);
    EXPECT_FALSE(watchdog.heartbeat_due(clock.now()));
}

TEST(WatchdogBeforeStart, SendsNoHeartbeatBeforeThePageIsLoaded) {
    WebProcessWatchdog watchdog;
    EXPECT_FALSE(watchdog.heartbeat_due(WebProcessWatchdog::Clock::now()));
}

}  // namespace
}  // namespace vorlane
