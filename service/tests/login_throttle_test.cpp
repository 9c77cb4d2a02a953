#include "login_throttle.hpp"

#include <gtest/gtest.h>

namespace vorlane::service {
namespace {

using std::chrono::seconds;

class LoginThrottleTest : public ::testing::Test {
  protected:
    LoginThrottle::Clock::time_point now_{};
    LoginThrottle throttle_{ThrottleLimits{}, [this] { return now_; }};
};

TEST_F(LoginThrottleTest, WaitDoublesPerFailureAfterTheFreeOnes) {
    // failures so far -> how long the user name is closed right after.
    const std::vector<std::pair<int, int>> table = {{1, 0},  {2, 0},   {3, 0},  {4, 1},
                                                    {5, 2},  {6, 4},   {7, 8},  {8, 16},
                                                    {9, 32}, {10, 60}, {11, 60}};
    for (const auto& [failures, wait] : table) {
        // Each failure comes from its own address and after the previous
        // wait, so only the user name's count matters.
        throttle_.record_failure("ana", "10.0.0." + std::to_string(failures));
        EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.9.9.9"), seconds(wait))
            << failures << " failures";
        now_ += seconds(wait);
        EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.9.9.9"), seconds(0));
    }
}

TEST_F(LoginThrottleTest, AnAddressGuessingManyNamesIsSlowedToo) {
    for (int name = 0; name < 10; ++name) {
        throttle_.record_failure("user" + std::to_string(name), "203.0.113.5");
    }
    EXPECT_EQ(throttle_.wait_before_attempt("someone-new", "203.0.113.5"), seconds(0));
    throttle_.record_failure("user10", "203.0.113.5");
    EXPECT_EQ(throttle_.wait_before_attempt("someone-new", "203.0.113.5"), seconds(1));
    // Other addresses signing in as other names are not affected.
    EXPECT_EQ(throttle_.wait_before_attempt("someone-new", "203.0.113.6"), seconds(0));
}

TEST_F(LoginThrottleTest, SuccessAndTimeClearTheCount) {
    for (int failure = 0; failure < 5; ++failure) {
        throttle_.record_failure("ana", "10.0.0.1");
    }
    now_ += seconds(2);
    throttle_.record_success("ana", "10.0.0.1");
    throttle_.record_failure("ana", "10.0.0.1");
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.0.0.1"), seconds(0));

    for (int failure = 0; failure < 4; ++failure) {
        throttle_.record_failure("bia", "10.0.0.2");
    }
    EXPECT_EQ(throttle_.wait_before_attempt("bia", "10.0.0.3"), seconds(1));
    now_ += seconds(16 * 60);
    throttle_.record_failure("bia", "10.0.0.2");
    EXPECT_EQ(throttle_.wait_before_attempt("bia", "10.0.0.3"), seconds(0));
}

TEST_F(LoginThrottleTest, AttemptsAreCountedBeforeTheirPasswordIsChecked) {
    // Attempts from one address that all begin before any is checked: the
    // eleventh still begins, as it would one after another, and closes the
    // address; the twelfth is turned away.
    for (int attempt = 0; attempt < 11; ++attempt) {
        EXPECT_EQ(throttle_.begin_attempt("user" + std::to_string(attempt), "203.0.113.9"),
                  seconds(0))
            << attempt;
    }
    EXPECT_EQ(throttle_.begin_attempt("someone-new", "203.0.113.9"), seconds(1));
    // A success clears what its own attempt counted.
    EXPECT_EQ(throttle_.begin_attempt("ana", "10.0.0.1"), seconds(0));
    throttle_.record_success("ana", "10.0.0.1");
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(throttle_.begin_attempt("ana", "10.0.0.1"), seconds(0));
    }
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.0.0.1"), seconds(0));
}

TEST_F(LoginThrottleTest, AWithdrawnAttemptGivesItsFailureBack) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        throttle_.begin_attempt("ana", "10.0.0." + std::to_string(attempt));
    }
    throttle_.withdraw_attempt("ana", "10.0.0.9");
    // Three counted, one taken back: the next is the third, still free.
    EXPECT_EQ(throttle_.begin_attempt("ana", "10.0.0.4"), seconds(0));
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.0.0.5"), seconds(0));
    EXPECT_EQ(throttle_.begin_attempt("ana", "10.0.0.5"), seconds(0));
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.0.0.6"), seconds(1));
}

TEST_F(LoginThrottleTest, AFloodOfNamesKeepsTheTableBoundedAndTheAttackerClosed) {
    LoginThrottle small(ThrottleLimits{3, 10, seconds(60), seconds(900), 100},
                        [this] { return now_; });
    for (int name = 0; name < 5000; ++name) {
        small.record_failure("name" + std::to_string(name), "198.51.100.7");
    }
    // The address doing the flooding is among the most recent entries.
    EXPECT_GT(small.wait_before_attempt("anyone", "198.51.100.7"), seconds(0));
}

}  // namespace
}  // namespace vorlane::service
