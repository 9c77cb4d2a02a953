#include "login_throttle.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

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
        // Each failure comes after the previous wait, from one address: the
        // pair's count is the one that closes first.
        throttle_.record_failure("ana", "10.0.0.1");
        EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.0.0.1"), seconds(wait))
            << failures << " failures";
        now_ += seconds(wait);
        EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.0.0.1"), seconds(0));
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
    EXPECT_EQ(throttle_.wait_before_attempt("bia", "10.0.0.2"), seconds(1));
    now_ += seconds(16 * 60);
    throttle_.record_failure("bia", "10.0.0.2");
    EXPECT_EQ(throttle_.wait_before_attempt("bia", "10.0.0.2"), seconds(0));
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
    // A success counts nothing.
    EXPECT_EQ(throttle_.begin_attempt("ana", "10.0.0.1"), seconds(0));
    throttle_.attempt_succeeded("ana", "10.0.0.1");
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(throttle_.begin_attempt("ana", "10.0.0.1"), seconds(0));
    }
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.0.0.1"), seconds(0));
}

TEST_F(LoginThrottleTest, AWithdrawnAttemptGivesItsFailureBack) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        throttle_.begin_attempt("ana", "10.0.0.1");
    }
    throttle_.withdraw_attempt("ana", "10.0.0.1");
    // Three counted, one taken back: the next is the third, still free.
    EXPECT_EQ(throttle_.begin_attempt("ana", "10.0.0.1"), seconds(0));
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.0.0.1"), seconds(0));
    EXPECT_EQ(throttle_.begin_attempt("ana", "10.0.0.1"), seconds(0));
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.0.0.1"), seconds(1));
}

// Whose failures hold back whom. Every case starts from an empty table; the
// successes come first, then the failures, all at the same moment.
TEST(LoginThrottleTable, WhoseFailuresHoldBackWhom) {
    using Attempts = std::vector<std::pair<std::string, std::string>>;
    const auto from_many = [](const std::string& name, int count) {
        Attempts attempts;
        for (int index = 0; index < count; ++index) {
            attempts.emplace_back(name, "198.51.100." + std::to_string(index));
        }
        return attempts;
    };
    const auto many_names = [](const std::string& address, int count) {
        Attempts attempts;
        for (int index = 0; index < count; ++index) {
            attempts.emplace_back("user" + std::to_string(index), address);
        }
        return attempts;
    };
    const auto repeated = [](const std::string& name, const std::string& address, int count) {
        return Attempts(static_cast<std::size_t>(count), {name, address});
    };
    struct Case {
        const char* what;
        Attempts successes;
        Attempts failures;
        std::pair<std::string, std::string> asking;
        int wait;
    };
    const std::vector<Case> cases = {
        {"a pair closes after its free failures",
         {},
         repeated("ana", "203.0.113.1", 4),
         {"ana", "203.0.113.1"},
         1},
        {"the same name from another address stays open",
         {},
         repeated("ana", "203.0.113.1", 4),
         {"ana", "203.0.113.2"},
         0},
        {"another name from the same address stays open",
         {},
         repeated("ana", "203.0.113.1", 4),
         {"bia", "203.0.113.1"},
         0},
        {"an address trying many names closes",
         {},
         many_names("203.0.113.1", 11),
         {"anyone", "203.0.113.1"},
         1},
        {"guessing spread over many addresses closes the name for new ones",
         {},
         from_many("ana", 31),
         {"ana", "203.0.113.9"},
         1},
        {"the clinic that signed in as the name is not held back by it",
         {{"ana", "203.0.113.7"}},
         from_many("ana", 40),
         {"ana", "203.0.113.7"},
         0},
        {"the clinic's sign-in gives the guesser no fresh tries",
         {{"ana", "203.0.113.7"}},
         repeated("ana", "198.51.100.1", 4),
         {"ana", "198.51.100.1"},
         1},
        {"the clinic is not held back by a guesser at other names from its address",
         {{"ana", "203.0.113.7"}},
         many_names("203.0.113.7", 11),
         {"ana", "203.0.113.7"},
         0},
        {"other names from the clinic's address are",
         {{"ana", "203.0.113.7"}},
         many_names("203.0.113.7", 11),
         {"someone", "203.0.113.7"},
         1},
        {"the clinic is held back by failures at its own name from its own address",
         {{"ana", "203.0.113.7"}},
         repeated("ana", "203.0.113.7", 4),
         {"ana", "203.0.113.7"},
         1},
    };
    for (const Case& item : cases) {
        LoginThrottle::Clock::time_point now{};
        LoginThrottle throttle{ThrottleLimits{}, [&now] { return now; }};
        for (const auto& [name, address] : item.successes) {
            throttle.record_success(name, address);
        }
        for (const auto& [name, address] : item.failures) {
            throttle.record_failure(name, address);
        }
        EXPECT_EQ(throttle.wait_before_attempt(item.asking.first, item.asking.second),
                  seconds(item.wait))
            << item.what;
    }
}

TEST_F(LoginThrottleTest, ACorrectPasswordCountsAgainstNobody) {
    // A busy clinic's panels sign in with every upload: hundreds of correct
    // sign-ins, some of them together, from its two addresses.
    for (int call = 0; call < 400; ++call) {
        const std::string address = call % 2 == 0 ? "203.0.113.7" : "203.0.113.8";
        ASSERT_EQ(throttle_.begin_attempt("ana", address), seconds(0)) << call;
        ASSERT_EQ(throttle_.begin_attempt("ana", address), seconds(0)) << call;
        throttle_.attempt_succeeded("ana", address);
        throttle_.attempt_succeeded("ana", address);
    }
    // A new panel, or IT's desk, from an address never seen, and another
    // name from the clinic's address.
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "198.51.100.20"), seconds(0));
    EXPECT_EQ(throttle_.wait_before_attempt("bia", "203.0.113.7"), seconds(0));
}

TEST_F(LoginThrottleTest, OnesOwnAccountGivesNoFreshTriesAtOtherNames) {
    // An attacker with an account of its own signs in to it between guesses
    // at other names, from one address: the address still closes after its
    // free failures, and its own account still opens.
    int checked = 0;
    for (int guess = 0; guess < 27; ++guess) {
        if (guess % 9 == 0) {
            ASSERT_EQ(throttle_.begin_attempt("mallory", "198.51.100.66"), seconds(0));
            throttle_.attempt_succeeded("mallory", "198.51.100.66");
        }
        const std::string name = "user" + std::to_string(guess);
        if (throttle_.begin_attempt(name, "198.51.100.66") == seconds(0)) {
            throttle_.attempt_failed(name, "198.51.100.66");
            ++checked;
        }
    }
    EXPECT_EQ(checked, 11);
    EXPECT_EQ(throttle_.wait_before_attempt("mallory", "198.51.100.66"), seconds(0));
}

TEST_F(LoginThrottleTest, PanelsOfAKnownAddressSignInTogetherWhileOthersWaitTheirTurn) {
    throttle_.record_success("ana", "203.0.113.7");
    // Eight panels behind the clinic's address sign in at the same moment.
    for (int panel = 0; panel < 8; ++panel) {
        EXPECT_EQ(throttle_.begin_attempt("ana", "203.0.113.7"), seconds(0)) << panel;
    }
    // From an address that never signed in, the fourth attempt begun while
    // three are still being checked is the last that could be free; the
    // fifth waits for them.
    for (int attempt = 0; attempt < 4; ++attempt) {
        EXPECT_EQ(throttle_.begin_attempt("ana", "198.51.100.1"), seconds(0)) << attempt;
    }
    EXPECT_EQ(throttle_.begin_attempt("ana", "198.51.100.1"), seconds(1));
    for (int panel = 0; panel < 8; ++panel) {
        throttle_.attempt_succeeded("ana", "203.0.113.7");
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        throttle_.withdraw_attempt("ana", "198.51.100.1");
    }
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "198.51.100.1"), seconds(0));
}

// The database's side of the known addresses, in memory: what a restarted
// service (a new throttle) finds, and how often it is written.
class RememberedAddresses final : public KnownAddresses {
  public:
    Result<bool> signed_in_from(std::string_view user, std::string_view address) override {
        ++reads;
        return rows.contains(std::string(user) + " " + std::string(address));
    }
    Result<void> remember_sign_in(std::string_view user, std::string_view address) override {
        ++writes;
        rows.insert(std::string(user) + " " + std::string(address));
        return {};
    }

    std::set<std::string> rows;
    int reads = 0;
    int writes = 0;
};

TEST_F(LoginThrottleTest, KnownAddressesOutliveARestart) {
    RememberedAddresses database;
    {
        LoginThrottle before{ThrottleLimits{}, [this] { return now_; }, &database};
        for (int call = 0; call < 100; ++call) {
            ASSERT_EQ(before.begin_attempt("ana", "203.0.113.7"), seconds(0));
            before.attempt_succeeded("ana", "203.0.113.7");
        }
        // Written once, not on every upload; again after an hour.
        EXPECT_EQ(database.writes, 1);
        now_ += std::chrono::minutes(61);
        before.record_success("ana", "203.0.113.7");
        EXPECT_EQ(database.writes, 2);
    }
    LoginThrottle after{ThrottleLimits{}, [this] { return now_; }, &database};
    // Nothing asks the database while the name is open.
    EXPECT_EQ(after.wait_before_attempt("ana", "203.0.113.7"), seconds(0));
    EXPECT_EQ(database.reads, 0);
    // Guessing spread over many addresses closes the name, but not for the
    // clinic's address, which the database remembers; an address it does
    // not know waits.
    for (int guess = 0; guess < 40; ++guess) {
        after.record_failure("ana", "198.51.100." + std::to_string(guess));
    }
    EXPECT_EQ(after.wait_before_attempt("ana", "203.0.113.9"), seconds(60));
    EXPECT_EQ(after.begin_attempt("ana", "203.0.113.7"), seconds(0));
    after.attempt_succeeded("ana", "203.0.113.7");
    // What the database answered is kept a while, not asked on every call.
    const int reads = database.reads;
    for (int call = 0; call < 10; ++call) {
        EXPECT_EQ(after.begin_attempt("ana", "203.0.113.7"), seconds(0));
        after.attempt_succeeded("ana", "203.0.113.7");
    }
    EXPECT_EQ(database.reads, reads);
}

TEST_F(LoginThrottleTest, AnAddressIsKnownForAMonthAfterItsLastSignIn) {
    const auto spread_guesses = [this] {
        for (int guess = 0; guess < 40; ++guess) {
            throttle_.record_failure("ana", "198.51.100." + std::to_string(guess));
        }
    };
    throttle_.record_success("ana", "203.0.113.7");
    now_ += kAddressKnownFor - seconds(60);
    spread_guesses();
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "203.0.113.7"), seconds(0));
    now_ += seconds(61);
    spread_guesses();
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "203.0.113.7"), seconds(60));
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
