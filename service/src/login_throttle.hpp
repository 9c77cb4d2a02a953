#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "known_addresses.hpp"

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
    // How long a successful sign-in keeps its address known to its name.
    std::chrono::seconds known_for = kAddressKnownFor;
};

// Slows password guessing. Failed attempts are counted per user name and
// client address together, per address, and per user name from anywhere;
// past a few free failures, each further failure closes that pair, address or
// name for a doubling while (1 s, 2 s, 4 s ... at most a minute). Attempts
// made while closed are turned away without checking the password.
//
// Only failures count. A correct password counts against nobody, and it
// clears the failures of its own user name and address pair only: the
// address's count, which holds back an address trying many names, and the
// name's count from anywhere stay, so that a valid account of one's own
// gives no fresh tries at anyone else's, and a clinic's uploads give none to
// a guesser elsewhere.
//
// Nobody can lock an account out from elsewhere: an address the name signed
// in from in the last month (ThrottleLimits::known_for) is held back only by
// its own pair's count, never by the name's or the address's. Those
// addresses are kept in the database (KnownAddresses), so a restart of the
// service or a second instance knows them too. Addresses are those the
// service counts clients by (a whole IPv6 /64 is one).
//
// An attempt is begun before its password is checked and ended by the
// check's outcome. Until then it counts as the failure it may turn out to be,
// so that attempts arriving together cannot all slip through while the first
// are still being checked: past the free failures, one attempt at a time is
// checked.
//
// The counts live in memory only, bounded so that a flood of made-up user
// names cannot grow them without end; a restart forgets them, which costs an
// attacker a restart per minute of guessing but no known address.
class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    using Logger = std::function<void(std::string_view)>;

    // Without `known_addresses`, the addresses known are those this object
    // saw sign in. A failure to read or write them is logged.
    explicit LoginThrottle(ThrottleLimits limits = ThrottleLimits{},
                           std::function<Clock::time_point()> now = &Clock::now,
                           KnownAddresses* known_addresses = nullptr, Logger log = {});

    // How long an attempt of the user name from the address must wait; zero
    // when it may be checked now.
    std::chrono::seconds wait_before_attempt(std::string_view user_name, std::string_view address);
    // Answers the same and, when that is zero, begins the attempt in the same
    // step, so that no other attempt can pass in between. Every attempt begun
    // is ended by exactly one of attempt_failed(), attempt_succeeded() and
    // withdraw_attempt().
    std::chrono::seconds begin_attempt(std::string_view user_name, std::string_view address);
    // Whether the user name signed in from the address within
    // ThrottleLimits::known_for: its clinic's own panel or desk. Asks the
    // database when this object does not know it already.
    bool signed_in_from(std::string_view user_name, std::string_view address);
    void attempt_failed(std::string_view user_name, std::string_view address);
    void attempt_succeeded(std::string_view user_name, std::string_view address);
    // Ends an attempt whose password was never checked (the service was too
    // busy, or the client left): it guessed nothing, and the panel that made
    // it should not lose its allowance to an attacker's burst.
    void withdraw_attempt(std::string_view user_name, std::string_view address);

    // A failure or a success without an attempt begun for it.
    void record_failure(std::string_view user_name, std::string_view address);
    void record_success(std::string_view user_name, std::string_view address);

  private:
    struct Entry {
        int failures = 0;
        // Attempts begun and not yet ended.
        int checking = 0;
        Clock::time_point last_failure;
        Clock::time_point closed_until;
    };
    struct Known {
        // Until when the pair is known without asking the database again.
        Clock::time_point until;
        // When this process last wrote the pair's sign-in to the database.
        std::optional<Clock::time_point> written;
    };
    // The three keys an attempt is counted under.
    struct Keys {
        std::string pair;
        std::string address;
        std::string user;
    };
    enum class Outcome { failed, succeeded, withdrawn };

    static Keys keys_of(std::string_view user_name, std::string_view address);
    int failures_now(const Entry& entry, Clock::time_point now) const;
    std::chrono::seconds closed_for(const std::string& key, int free_failures, bool known_pair,
                                    Clock::time_point now) const;
    std::chrono::seconds wait_for(const Keys& keys, bool known, Clock::time_point now) const;
    bool known_here(const Keys& keys, Clock::time_point now) const;
    // The wait for an attempt, asking the database whether the pair signed
    // in before when only that would open it; takes and releases the lock.
    std::chrono::seconds wait_asking_database(std::unique_lock<std::mutex>& lock,
                                              std::string_view user_name, std::string_view address,
                                              const Keys& keys);
    // Whether the database knows the pair, which is then known here for a
    // while too; takes and releases the lock.
    bool known_to_database(std::unique_lock<std::mutex>& lock, std::string_view user_name,
                           std::string_view address, const Keys& keys);
    void end_attempt(std::string_view user_name, std::string_view address, Outcome outcome,
                     bool begun);
    void count_failure(const std::string& key, int free_failures, Clock::time_point now);
    void clear_pair(const std::string& key);
    void stop_checking(const std::string& key);
    // The pair's place among the known ones, made when missing; the table
    // is kept within its bound.
    Known& known_entry(const std::string& pair, Clock::time_point now);
    // Marks the pair known; answers whether its sign-in is to be written to
    // the database now.
    bool note_known(const std::string& pair, Clock::time_point now);
    void make_room(Clock::time_point now);
    void log(std::string_view what, const Error& error) const;

    ThrottleLimits limits_;
    std::function<Clock::time_point()> now_;
    KnownAddresses* known_addresses_;
    Logger log_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    // User name and address pairs that signed in.
    std::unordered_map<std::string, Known> known_;
};

}  // namespace vorlane::service
