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
    // One user name tried from one address.
    int free_failures_per_user_and_address = 3;
    // Several panels of one clinic can sit behind one address.
    int free_failures_per_address = 10;
    std::chrono::seconds longest_wait{60};
    // An entry with no failure for this long is forgotten.
    std::chrono::seconds memory{15 * 60};
    std::size_t max_entries = 10000;
    // One user name tried from anywhere: guessing spread over many addresses
    // is slowed too, though never for an address the name signed in from.
    int free_failures_per_user = 30;
    // How long a successful sign-in keeps its user name open from its address.
    std::chrono::seconds known_for{24 * 60 * 60};
};

// Slows password guessing. Failed attempts are counted per user name and
// client address together, per address, and per user name from anywhere;
// past a few free failures, each further failure closes that pair, address or
// name for a doubling while (1 s, 2 s, 4 s ... at most a minute). Attempts
// made while closed are turned away without checking the password.
//
// Nobody can lock an account out from elsewhere: an address that signed in
// as a name recently is not held back by the name's count, only by its own
// pair and address, and a successful sign-in clears only those two, so that a
// clinic's own uploads never give a guesser elsewhere fresh tries. Addresses
// are those the service counts clients by (a whole IPv6 /64 is one).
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
    std::chrono::seconds wait_for(std::string_view user_name, std::string_view address,
                                  Clock::time_point now) const;
    void count_failures(std::string_view user_name, std::string_view address,
                        Clock::time_point now);
    void count_failure(const std::string& key, int free_failures, Clock::time_point now);
    void forget_old_entries(Clock::time_point now);

    ThrottleLimits limits_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    // User name and address pairs that signed in, with when they last did.
    std::unordered_map<std::string, Clock::time_point> known_;
};

}  // namespace vorlane::service
