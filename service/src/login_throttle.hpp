#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorlane::service {

struct ThrottleLimits {
    int free_failures_per_user = 3;
    // Several panels of one clinic can sit behind one address.
    int free_failures_per_address = 10;
    std::chrono::seconds longest_wait{60};
    // An entry with no failure for this long is forgotten.
    std::chrono::seconds memory{15 * 60};
    std::size_t max_entries = 10000;
};

// Slows password guessing. Failed attempts are counted per user name and per
// client address; past a few free failures, each further failure closes that
// name or address for a doubling while (1 s, 2 s, 4 s ... at most a minute).
// Attempts made while closed are turned away without checking the password.
// A successful sign-in clears the user name's and the address's counts.
//
// The service counts each attempt as a failure before checking the password
// (begin_attempt), so attempts that arrive together cannot all slip through
// while the first ones are still being checked.
//
// The table lives in memory only: a restart forgets it, which costs an
// attacker a restart per minute of guessing, and it is bounded so that a flood
// of made-up user names cannot grow it without end.
class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LoginThrottle(ThrottleLimits limits = ThrottleLimits{},
                           std::function<Clock::time_point()> now = &Clock::now);

    // How long the user name or the address is still closed; zero when an
    // attempt may be checked now.
    std::chrono::seconds wait_before_attempt(std::string_view user_name, std::string_view address);
    void record_failure(std::string_view user_name, std::string_view address);
    // Answers how long the name or the address is still closed, like
    // wait_before_attempt(); when that is zero, counts the attempt as a
    // failure at once, in the same step, so that no other attempt can pass
    // in between. A successful check then clears the counts as usual.
    std::chrono::seconds begin_attempt(std::string_view user_name, std::string_view address);
    // Takes back an attempt counted by begin_attempt() whose password was
    // never checked (the service was too busy): it guessed nothing, and the
    // panel that made it should not lose its allowance to an attacker's
    // burst.
    void withdraw_attempt(std::string_view user_name, std::string_view address);
    void record_success(std::string_view user_name, std::string_view address);

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point last_failure;
        Clock::time_point closed_until;
    };

    std::chrono::seconds remaining(const std::string& key, Clock::time_point now) const;
    void count_failures(std::string_view user_name, std::string_view address,
                        Clock::time_point now);
    void count_failure(const std::string& key, int free_failures, Clock::time_point now);
    void forget_old_entries(Clock::time_point now);

    ThrottleLimits limits_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace vorlane::service
