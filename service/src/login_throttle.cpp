#include "login_throttle.hpp"

#include <algorithm>
#include <tuple>

namespace vorlane::service {

namespace {

// User names, addresses and pairs share one table; the prefixes keep a user
// called "127.0.0.1" apart from that address. A user name may hold any
// character but a line break is never in an address, so the pair key is
// unambiguous with the address first.
std::string user_key(std::string_view user_name) {
    return "user:" + std::string(user_name);
}
std::string address_key(std::string_view address) {
    return "addr:" + std::string(address);
}
std::string pair_key(std::string_view user_name, std::string_view address) {
    return "pair:" + std::string(address) + "\n" + std::string(user_name);
}

}  // namespace

LoginThrottle::LoginThrottle(ThrottleLimits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)) {}

std::chrono::seconds LoginThrottle::remaining(const std::string& key, Clock::time_point now) const {
    const auto found = entries_.find(key);
    if (found == entries_.end() || found->second.closed_until <= now) {
        return std::chrono::seconds{0};
    }
    // Rounded up, so "wait 0 seconds" is never said while still closed.
    return std::chrono::ceil<std::chrono::seconds>(found->second.closed_until - now);
}

std::chrono::seconds LoginThrottle::wait_for(std::string_view user_name, std::string_view address,
                                             Clock::time_point now) const {
    auto wait = std::max(remaining(pair_key(user_name, address), now),
                         remaining(address_key(address), now));
    const auto known = known_.find(pair_key(user_name, address));
    const bool signed_in_here = known != known_.end() && now - known->second <= limits_.known_for;
    if (!signed_in_here) {
        wait = std::max(wait, remaining(user_key(user_name), now));
    }
    return wait;
}

std::chrono::seconds LoginThrottle::wait_before_attempt(std::string_view user_name,
                                                        std::string_view address) {
    std::lock_guard lock(mutex_);
    return wait_for(user_name, address, now_());
}

void LoginThrottle::count_failure(const std::string& key, int free_failures,
                                  Clock::time_point now) {
    Entry& entry = entries_[key];
    if (entry.failures > 0 && now - entry.last_failure > limits_.memory) {
        entry = Entry{};
    }
    entry.failures += 1;
    entry.last_failure = now;
    const int over = entry.failures - free_failures;
    if (over > 0) {
        const auto longest = limits_.longest_wait.count();
        // Doubling from one second; the shift is capped so it cannot overflow.
        const long long wait = std::min<long long>(1LL << std::min(over - 1, 20), longest);
        entry.closed_until = now + std::chrono::seconds(wait);
    }
}

void LoginThrottle::count_failures(std::string_view user_name, std::string_view address,
                                   Clock::time_point now) {
    if (entries_.size() + 3 > limits_.max_entries) {
        forget_old_entries(now);
    }
    count_failure(pair_key(user_name, address), limits_.free_failures_per_user_and_address, now);
    count_failure(address_key(address), limits_.free_failures_per_address, now);
    count_failure(user_key(user_name), limits_.free_failures_per_user, now);
}

void LoginThrottle::record_failure(std::string_view user_name, std::string_view address) {
    std::lock_guard lock(mutex_);
    count_failures(user_name, address, now_());
}

std::chrono::seconds LoginThrottle::begin_attempt(std::string_view user_name,
                                                  std::string_view address) {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    const auto wait = wait_for(user_name, address, now);
    if (wait.count() == 0) {
        count_failures(user_name, address, now);
    }
    return wait;
}

void LoginThrottle::withdraw_attempt(std::string_view user_name, std::string_view address) {
    std::lock_guard lock(mutex_);
    for (const auto& key :
         {pair_key(user_name, address), address_key(address), user_key(user_name)}) {
        const auto found = entries_.find(key);
        if (found != entries_.end() && found->second.failures > 0) {
            found->second.failures -= 1;
        }
    }
}

void LoginThrottle::record_success(std::string_view user_name, std::string_view address) {
    std::lock_guard lock(mutex_);
    // The name's count from anywhere stays: it is a guesser's elsewhere.
    entries_.erase(pair_key(user_name, address));
    entries_.erase(address_key(address));
    const auto now = now_();
    if (known_.size() >= limits_.max_entries) {
        std::erase_if(known_,
                      [&](const auto& item) { return now - item.second > limits_.known_for; });
    }
    if (known_.size() >= limits_.max_entries) {
        // Only successful sign-ins land here, so this is a very large
        // service rather than an attack; the oldest goes.
        known_.erase(
            std::min_element(known_.begin(), known_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    known_[pair_key(user_name, address)] = now;
}

void LoginThrottle::forget_old_entries(Clock::time_point now) {
    std::erase_if(entries_, [&](const auto& item) {
        return now - item.second.last_failure > limits_.memory && item.second.closed_until <= now;
    });
    // Still full: the table is being flooded with made-up names. The entry
    // that matters least goes first: one that is open, then one with the
    // fewest failures, then the one quiet longest. The name or address doing
    // the flooding has the most failures and stays closed.
    const auto weight = [now](const Entry& entry) {
        return std::tuple(entry.closed_until > now, entry.failures, entry.last_failure);
    };
    while (entries_.size() + 3 > limits_.max_entries && !entries_.empty()) {
        entries_.erase(std::min_element(
            entries_.begin(), entries_.end(),
            [&](const auto& a, const auto& b) { return weight(a.second) < weight(b.second); }));
    }
}

}  // namespace vorlane::service
