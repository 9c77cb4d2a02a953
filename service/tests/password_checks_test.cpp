#include "password_checks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace vorlane::service {
namespace {

using namespace std::chrono_literals;

// A job that records whether it was run or dropped.
struct Recorded {
    std::atomic<int> runs{0};
    std::atomic<int> drops{0};
    std::promise<void> finished;

    PasswordCheckPool::Job job(bool wanted = true) {
        PasswordCheckPool::Job made;
        made.run = [this] {
            ++runs;
            finished.set_value();
        };
        made.drop = [this] {
            ++drops;
            finished.set_value();
        };
        made.wanted = [wanted] { return wanted; };
        return made;
    }
    void wait() { finished.get_future().wait(); }
};

TEST(PasswordCheckPoolTest, RefusesWhenItsQueueIsFullAndRunsTheRest) {
    PasswordCheckPool pool(PasswordCheckLimits{1, 2, 60s});
    // The one thread is held by a job until released.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    PasswordCheckPool::Job blocker;
    blocker.run = [&] {
        started.set_value();
        released.wait();
    };
    blocker.drop = [] {};
    ASSERT_TRUE(pool.try_submit(blocker));
    started.get_future().wait();

    Recorded first;
    Recorded second;
    Recorded third;
    auto first_job = first.job();
    auto second_job = second.job();
    auto third_job = third.job();
    EXPECT_TRUE(pool.try_submit(first_job));
    EXPECT_TRUE(pool.try_submit(second_job));
    EXPECT_FALSE(pool.try_submit(third_job));
    // A refused job is left to its caller, untouched.
    EXPECT_TRUE(third_job.run);

    release.set_value();
    first.wait();
    second.wait();
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(second.runs, 1);
    EXPECT_EQ(third.runs + third.drops, 0);
}

TEST(PasswordCheckPoolTest, DropsChecksNobodyWaitsForOrThatWaitedTooLong) {
    const std::vector<std::tuple<const char*, bool, std::chrono::milliseconds, int, int>> cases = {
        // what, wanted, longest wait, runs, drops
        {"wanted in time", true, 60s, 1, 0},
        {"client gone", false, 60s, 0, 1},
        {"waited too long", true, -1ms, 0, 1},
    };
    for (const auto& [what, wanted, longest_wait, runs, drops] : cases) {
        SCOPED_TRACE(what);
        PasswordCheckPool pool(PasswordCheckLimits{1, 4, longest_wait});
        Recorded recorded;
        auto job = recorded.job(wanted);
        ASSERT_TRUE(pool.try_submit(job));
        recorded.wait();
        EXPECT_EQ(recorded.runs, runs);
        EXPECT_EQ(recorded.drops, drops);
    }
}

}  // namespace
}  // namespace vorlane::service
