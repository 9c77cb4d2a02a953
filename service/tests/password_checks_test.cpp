#include "password_checks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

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

// Holds a pool's one thread with a job until release() is called.
class HeldThread {
  public:
    explicit HeldThread(PasswordCheckPool& pool, std::size_t held_bytes = 0) {
        PasswordCheckPool::Job blocker;
        blocker.run = [this] {
            started_.set_value();
            released_.wait();
        };
        blocker.drop = [] {};
        blocker.held_bytes = held_bytes;
        submitted_ = pool.try_submit(blocker);
        if (submitted_) {
            started_.get_future().wait();
        }
    }
    // Released on the way out too, so that a failed test does not leave
    // the pool waiting for its thread for good.
    ~HeldThread() { release(); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

    bool submitted() const { return submitted_; }
    void release() {
        if (!released_once_) {
            released_once_ = true;
            release_.set_value();
        }
    }

  private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::promise<void> started_;
    bool submitted_ = false;
    bool released_once_ = false;
};

TEST(PasswordCheckPoolTest, RefusesWhenItsQueueIsFullAndRunsTheRest) {
    PasswordCheckPool pool(PasswordCheckLimits{1, 2, 60s});
    HeldThread held(pool);
    ASSERT_TRUE(held.submitted());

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

    held.release();
    first.wait();
    second.wait();
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(second.runs, 1);
    EXPECT_EQ(third.runs + third.drops, 0);
}

TEST(PasswordCheckPoolTest, ChecksFromKnownAddressesGoFirstAndHaveAReserveOfTheirOwn) {
    PasswordCheckPool pool(PasswordCheckLimits{
        .threads = 1, .waiting_per_thread = 2, .longest_wait = 60s, .most_held_bytes = 1000});
    HeldThread held(pool, 100);
    ASSERT_TRUE(held.submitted());

    // Strangers fill their places and their bytes.
    std::mutex order_mutex;
    std::vector<std::string> order;
    std::vector<std::unique_ptr<Recorded>> recorded;
    const auto submit = [&](const std::string& name, bool known, std::size_t bytes) {
        recorded.push_back(std::make_unique<Recorded>());
        auto job = recorded.back()->job();
        job.run = [&order, &order_mutex, name, done = job.run] {
            {
                std::lock_guard lock(order_mutex);
                order.push_back(name);
            }
            done();
        };
        job.from_known_address = known;
        job.held_bytes = bytes;
        return pool.try_submit(job);
    };
    EXPECT_TRUE(submit("stranger 1", false, 400));
    EXPECT_TRUE(submit("stranger 2", false, 400));
    EXPECT_FALSE(submit("stranger 3", false, 10));
    EXPECT_TRUE(pool.has_waiting());
    // A known address's check still finds a place, and a quarter more bytes
    // than everyone's allowance; past those it is refused as well.
    EXPECT_FALSE(submit("known, too large", true, 400));
    EXPECT_TRUE(submit("known 1", true, 100));
    EXPECT_TRUE(submit("known 2", true, 100));
    EXPECT_FALSE(submit("known 3", true, 10));

    // Once the thread is free, the known addresses' checks run first.
    held.release();
    for (std::size_t index : {0U, 1U, 4U, 5U}) {
        recorded[index]->wait();
    }
    const std::vector<std::string> expected = {"known 1", "known 2", "stranger 1", "stranger 2"};
    EXPECT_EQ(order, expected);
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

TEST(PasswordCheckPoolTest, RefusesChecksPastWhatTheWaitingOnesMayHoldTogether) {
    PasswordCheckPool pool(PasswordCheckLimits{
        .threads = 1, .waiting_per_thread = 100, .longest_wait = 60s, .most_held_bytes = 1000});
    HeldThread held(pool, 400);
    ASSERT_TRUE(held.submitted());

    // The running check's bytes count until it ends.
    Recorded fits;
    Recorded too_large;
    Recorded small;
    auto fits_job = fits.job();
    fits_job.held_bytes = 500;
    auto too_large_job = too_large.job();
    too_large_job.held_bytes = 200;
    auto small_job = small.job();
    small_job.held_bytes = 100;
    EXPECT_TRUE(pool.try_submit(fits_job));
    EXPECT_FALSE(pool.try_submit(too_large_job));
    EXPECT_TRUE(pool.try_submit(small_job));

    // Once they have run, the whole allowance is free again, and a check
    // larger than all of it still runs on its own.
    held.release();
    fits.wait();
    small.wait();
    Recorded huge;
    auto huge_job = huge.job();
    huge_job.held_bytes = 5000;
    bool accepted = false;
    for (int attempt = 0; attempt < 500 && !accepted; ++attempt) {
        accepted = pool.try_submit(huge_job);
        if (!accepted) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(accepted);
    huge.wait();
    EXPECT_EQ(huge.runs, 1);
}

TEST(HashingThreadsTest, FollowTheCoresWithinTheMemoryLimitUnlessSet) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const std::vector<
        std::tuple<const char*, std::size_t, unsigned, std::optional<std::uint64_t>, std::size_t>>
        cases = {
            // what, configured, cores, memory limit, threads
            {"no limit: half the cores", 0, 16, std::nullopt, 8},
            {"one core: one thread", 0, 1, std::nullopt, 1},
            {"unit's 512 MiB on 16 cores", 0, 16, 512 * kMiB, 4},
            {"limit above what the cores use", 0, 4, 8192 * kMiB, 2},
            {"limit below one hash: still one", 0, 16, 64 * kMiB, 1},
            {"a setting wins", 3, 16, 512 * kMiB, 3},
        };
    for (const auto& [what, configured, cores, limit, threads] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(hashing_threads(configured, cores, limit), threads);
    }
}

}  // namespace
}  // namespace vorlane::service
