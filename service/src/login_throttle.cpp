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

// A clinic's panels sign in with every upload, and the month an address
// stays known does not need to be counted to the minute: its sign-in is
// written to the database at most this often.
constexpr std::chrono::hours kRewriteAfter{1};
// A pair the database knew is believed this long before it is asked again,
// so that one last seen a month ago is not believed for another month.
constexpr std::chrono::hours kRecheckAfter{1};

}  // namespace

LoginThrottle::LoginThrottle(ThrottleLimits limits, std::function<Clock::time_point()> now,
                             KnownAddresses* known_addresses, Logger log)
    : limits_(limits),
      now_(std::move(now)),
      known_addresses_(known_addresses),
      log_(std::move(log)) {}

LoginThrottle::Keys LoginThrottle::keys_of(std::string_view user_name, std::string_view address) {
    return Keys{pair_key(user_name, address), address_key(address), user_key(user_name)};
}

int LoginThrottle::failures_now(const Entry& entry, Clock::time_point now) const {
    return now - entry.last_failure > limits_.memory ? 0 : entry.failures;
}

std::chrono::seconds LoginThrottle::closed_for(const std::string& key, int free_failures,
                                               bool known_pair, Clock::time_point now) const {
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        return std::chrono::seconds{0};
    }
    const Entry& entry = found->second;
    if (entry.closed_until > now) {
        // Rounded up, so "wait 0 seconds" is never said while still closed.
        return std::chrono::ceil<std::chrono::seconds>(entry.closed_until - now);
    }
    // Attempts still being checked may be failures too: once they could take
    // the key past its free failures, the next one waits for them. A known
    // pair without a failure is its clinic's panels signing in together, and
    // none of them waits for the others.
    const int failures = failures_now(entry, now);
    const bool room = entry.checking == 0 || failures + entry.checking <= free_failures ||
                      (known_pair && failures == 0);
    return std::chrono::seconds{room ? 0 : 1};
}

std::chrono::seconds LoginThrottle::wait_for(const Keys& keys, bool known,
                                             Clock::time_point now) const {
    auto wait = closed_for(keys.pair, limits_.free_failures_per_user_and_address, known, now);
    if (!known) {
        wait =
            std::max(wait, closed_for(keys.address, limits_.free_failures_per_address, false, now));
        wait = std::max(wait, closed_for(keys.user, limits_.free_failures_per_user, false, now));
    }
    return wait;
}

bool LoginThrottle::known_here(const Keys& keys, Clock::time_point now) const {
    const auto found = known_.find(keys.pair);
    return found != known_.end() && found->second.until >= now;
}

std::chrono::seconds LoginThrottle::wait_asking_database(std::unique_lock<std::mutex>& lock,
                                                         std::string_view user_name,
                                                         std::string_view address,
                                                         const Keys& keys) {
    const auto now = now_();
    const bool known = known_here(keys, now);
    const auto wait = wait_for(keys, known, now);
    if (wait.count() == 0 || known || known_addresses_ == nullptr ||
        wait_for(keys, true, now).count() > 0) {
        return wait;
    }
    // Only the name's or the address's count holds the attempt back, which
    // a pair that signed in before does not heed. The database may know it
    // from before a restart, or from another instance.
    if (!known_to_database(lock, user_name, address, keys)) {
        return wait;
    }
    return wait_for(keys, true, now_());
}

bool LoginThrottle::known_to_database(std::unique_lock<std::mutex>& lock,
                                      std::string_view user_name, std::string_view address,
                                      const Keys& keys) {
    // Asked without the lock, so that other sign-ins go on meanwhile.
    lock.unlock();
    const auto found = known_addresses_->signed_in_from(user_name, address);
    lock.lock();
    if (!found) {
        log("cannot read the addresses that signed in", found.error());
        return false;
    }
    if (!found.value()) {
        return false;
    }
    const auto now = now_();
    Known& entry = known_entry(keys.pair, now);
    entry.until = std::max(entry.until, now + kRecheckAfter);
    return true;
}

bool LoginThrottle::signed_in_from(std::string_view user_name, std::string_view address) {
    const Keys keys = keys_of(user_name, address);
    std::unique_lock lock(mutex_);
    if (known_here(keys, now_())) {
        return true;
    }
    return known_addresses_ != nullptr && known_to_database(lock, user_name, address, keys);
}

std::chrono::seconds LoginThrottle::wait_before_attempt(std::string_view user_name,
                                                        std::string_view address) {
    const Keys keys = keys_of(user_name, address);
    std::unique_lock lock(mutex_);
    return wait_asking_database(lock, user_name, address, keys);
}

std::chrono::seconds LoginThrottle::begin_attempt(std::string_view user_name,
                                                  std::string_view address) {
    const Keys keys = keys_of(user_name, address);
    std::unique_lock lock(mutex_);
    const auto wait = wait_asking_database(lock, user_name, address, keys);
    if (wait.count() == 0) {
        make_room(now_());
        for (const std::string* key : {&keys.pair, &keys.address, &keys.user}) {
            entries_[*key].checking += 1;
        }
    }
    return wait;
}

void LoginThrottle::attempt_failed(std::string_view user_name, std::string_view address) {
    end_attempt(user_name, address, Outcome::failed, true);
}

void LoginThrottle::attempt_succeeded(std::string_view user_name, std::string_view address) {
    end_attempt(user_name, address, Outcome::succeeded, true);
}

void LoginThrottle::withdraw_attempt(std::string_view user_name, std::string_view address) {
    end_attempt(user_name, address, Outcome::withdrawn, true);
}

void LoginThrottle::record_failure(std::string_view user_name, std::string_view address) {
    end_attempt(user_name, address, Outcome::failed, false);
}

void LoginThrottle::record_success(std::string_view user_name, std::string_view address) {
    end_attempt(user_name, address, Outcome::succeeded, false);
}

void LoginThrottle::end_attempt(std::string_view user_name, std::string_view address,
                                Outcome outcome, bool begun) {
    const Keys keys = keys_of(user_name, address);
    bool write = false;
    {
        std::lock_guard lock(mutex_);
        const auto now = now_();
        switch (outcome) {
            case Outcome::failed:
                make_room(now);
                count_failure(keys.pair, limits_.free_failures_per_user_and_address, now);
                count_failure(keys.address, limits_.free_failures_per_address, now);
                count_failure(keys.user, limits_.free_failures_per_user, now);
                break;
            case Outcome::succeeded:
                // The name's count from anywhere is a guesser's elsewhere, and
                // the address's count may be a guesser's at other names here:
                // both stay.
                clear_pair(keys.pair);
                write = note_known(keys.pair, now);
                break;
            case Outcome::withdrawn:
                break;
        }
        if (begun) {
            for (const std::string* key : {&keys.pair, &keys.address, &keys.user}) {
                stop_checking(*key);
            }
        }
    }
    if (write && known_addresses_ != nullptr) {
        if (auto written = known_addresses_->remember_sign_in(user_name, address); !written) {
            log("cannot write an address that signed in", written.error());
        }
    }
}

void LoginThrottle::count_failure(const std::string& key, int free_failures,
                                  Clock::time_point now) {
    Entry& entry = entries_[key];
    entry.failures = failures_now(entry, now) + 1;
    entry.last_failure = now;
    const int over = entry.failures - free_failures;
    if (over > 0) {
        const auto longest = limits_.longest_wait.count();
        // Doubling from one second; the shift is capped so it cannot overflow.
        const long long wait = std::min<long long>(1LL << std::min(over - 1, 20), longest);
        entry.closed_until = now + std::chrono::seconds(wait);
    }
}

void LoginThrottle::clear_pair(const std::string& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        return;
    }
    found->second.failures = 0;
    found->second.closed_until = {};
    if (found->second.checking == 0) {
        entries_.erase(found);
    }
}

void LoginThrottle::stop_checking(const std::string& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        return;  // forgotten meanwhile to make room
    }
    Entry& entry = found->second;
    entry.checking = std::max(0, entry.checking - 1);
    // An entry that only held attempts being checked goes with the last.
    if (entry.checking == 0 && entry.failures == 0) {
        entries_.erase(found);
    }
}

LoginThrottle::Known& LoginThrottle::known_entry(const std::string& pair, Clock::time_point now) {
    if (!known_.contains(pair) && known_.size() >= limits_.max_entries) {
        std::erase_if(known_, [now](const auto& item) { return item.second.until < now; });
        if (known_.size() >= limits_.max_entries) {
            // Only successful sign-ins land here, so this is a very large
            // service rather than an attack; the one known shortest goes,
            // and the database still knows it.
            known_.erase(std::min_element(
                known_.begin(), known_.end(),
                [](const auto& a, const auto& b) { return a.second.until < b.second.until; }));
        }
    }
    return known_[pair];
}

bool LoginThrottle::note_known(const std::string& pair, Clock::time_point now) {
    Known& known = known_entry(pair, now);
    known.until = now + limits_.known_for;
    const bool write = !known.written || now - *known.written >= kRewriteAfter;
    if (write) {
        known.written = now;
    }
    return write;
}

void LoginThrottle::make_room(Clock::time_point now) {
    if (entries_.size() + 3 <= limits_.max_entries) {
        return;
    }
    std::erase_if(entries_, [&](const auto& item) {
        const Entry& entry = item.second;
        return entry.checking == 0 && failures_now(entry, now) == 0 && entry.closed_until <= now;
    });
    // Still full: the table is being flooded with made-up names. The entry
    // that matters least goes first: one with no attempt being checked, then
    // one that is open, then one with the fewest failures, then the one quiet
    // longest. The name or address doing the flooding has the most failures
    // and stays closed.
    const auto weight = [now](const Entry& entry) {
        return std::tuple(entry.checking > 0, entry.closed_until > now, entry.failures,
                          entry.last_failure);
    };
    while (entries_.size() + 3 > limits_.max_entries && !entries_.empty()) {
        entries_.erase(std::min_element(
            entries_.begin(), entries_.end(),
            [&](const auto& a, const auto& b) { return weight(a.second) < weight(b.second); }));
    }
}

void LoginThrottle::log(std::string_view what, const Error& error) const {
    if (log_) {
        log_("sign-in throttle: " + std::string(what) + ": " + error.message);
    }
}

}  // namespace vorlane::service
