#include "panels/panel_watch.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>

namespace vorlane::service {

namespace {

// How often the watch looks at the panels. A silent panel is announced at
// most this much after its bound.
constexpr auto kLookEvery = std::chrono::seconds(2);
// Polls already in the table are written this often: a minute's precision
// is plenty for "last poll two hours ago", and every write to an SQLite file
// makes the protocol read its records again once.
constexpr std::int64_t kWriteEverySeconds = 30;
constexpr std::int64_t kPruneEverySeconds = 60;
// Panels noted between two writes. Only requests with a valid slug or
// password are noted; a client that still varies its user agent on every
// poll fills this and no more.
constexpr std::size_t kMostNotes = 20000;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 character at the start of `text`, or 0
// when it does not start with one (a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate, past U+10FFFF, or NUL).
std::size_t character_length(std::string_view text) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    if (lead == 0) {
        return 0;
    }
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // The bounds of the second byte, narrower than 80..BF exactly where a
    // wider range would allow an overlong form, a surrogate or a code point
    // past U+10FFFF.
    unsigned char lowest = 0x80;
    unsigned char highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = lead == 0xE0 ? 0xA0 : 0x80;
        highest = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = lead == 0xF0 ? 0x90 : 0x80;
        highest = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < lowest || byte(1) > highest) {
        return 0;
    }
    for (std::size_t at = 2; at < length; ++at) {
        if (byte(at) < 0x80 || byte(at) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string kept_user_agent(std::string_view sent) {
    std::string kept;
    while (!sent.empty()) {
        const std::size_t length = character_length(sent);
        const std::string_view character =
            length == 0 ? kReplacementCharacter : sent.substr(0, length);
        if (kept.size() + character.size() > kLongestUserAgent) {
            break;
        }
        kept += character;
        sent.remove_prefix(length == 0 ? 1 : length);
    }
    return kept;
}

PanelState panel_state(const PanelRow& row, const OpeningHours& hours, std::int64_t now,
                       std::int64_t watching_since) {
    const auto opened = hours.opened_at(now);
    if (!opened) {
        return PanelState::sleeping;
    }
    if (row.silent_since != 0 && row.last_seen() < row.silent_since) {
        return PanelState::silent;
    }
    const std::int64_t counted_from = std::max({row.last_seen(), *opened, watching_since});
    return now - counted_from > kSilentAfterSeconds ? PanelState::silent : PanelState::answering;
}

PanelWatch::PanelWatch(PanelBook& book, WallClock clock, int keep_days, Announce announce,
                       Logger log)
    : book_(book),
      clock_(std::move(clock)),
      keep_days_(keep_days),
      announce_(std::move(announce)),
      log_(std::move(log)),
      watching_since_(now()) {}

std::int64_t PanelWatch::now() const {
    return seconds_since_epoch(clock_());
}

void PanelWatch::saw_poll(std::int64_t account_id, std::string_view address,
                          std::string_view user_agent) {
    note(account_id, address, user_agent, false);
}

void PanelWatch::saw_sign_in(std::int64_t account_id, std::string_view address,
                             std::string_view user_agent) {
    note(account_id, address, user_agent, true);
}

void PanelWatch::note(std::int64_t account_id, std::string_view address,
                      std::string_view user_agent, bool sign_in) {
    const std::int64_t moment = now();
    PanelKey key{account_id, std::string(address), kept_user_agent(user_agent)};
    std::lock_guard lock(notes_mutex_);
    auto found = notes_.find(key);
    if (found == notes_.end()) {
        if (notes_.size() >= kMostNotes) {
            return;
        }
        if (!known_.contains(key)) {
            urgent_ = true;
        }
        found = notes_.emplace(std::move(key), Note{}).first;
    }
    Note& noted = found->second;
    if (sign_in) {
        noted.last_sign_in = moment;
        // A sign-in is rare and worth seeing at once.
        urgent_ = true;
    } else {
        if (noted.first_poll == 0) {
            noted.first_poll = moment;
        }
        noted.last_poll = moment;
    }
}

void PanelWatch::run(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        look();
        wake.wait_for(lock, stop, kLookEvery, [] { return false; });
    }
    // What was noted since the last write is not lost at a clean stop.
    std::vector<PanelSighting> last;
    {
        std::lock_guard notes_lock(notes_mutex_);
        for (const auto& [key, noted] : notes_) {
            last.push_back({key, noted.first_poll, noted.last_poll, noted.last_sign_in});
        }
    }
    if (!last.empty()) {
        write_sightings(last);
    }
}

bool PanelWatch::write_sightings(const std::vector<PanelSighting>& sightings) {
    auto recorded = book_.record(sightings);
    if (!recorded) {
        log_("panel table: " + recorded.error().message);
        return false;
    }
    for (const std::string& reason : recorded.value().refused) {
        log_("panel table: a sighting left out: " + reason);
    }
    for (const auto& [account_id, dropped] : recorded.value().trimmed) {
        log_("panel table: account " + std::to_string(account_id) + " has more than " +
             std::to_string(kMostPanelsPerAccount) + " panels; the " + std::to_string(dropped) +
             " seen least recently were dropped");
    }
    return true;
}

void PanelWatch::look() {
    const std::int64_t moment = now();
    std::map<PanelKey, Note> noted;
    bool write = false;
    {
        std::lock_guard lock(notes_mutex_);
        write = urgent_ || moment - last_written_ >= kWriteEverySeconds;
        if (write) {
            noted.swap(notes_);
            urgent_ = false;
        } else {
            noted = notes_;
        }
    }
    if (write && !noted.empty()) {
        std::vector<PanelSighting> sightings;
        sightings.reserve(noted.size());
        for (const auto& [key, note] : noted) {
            sightings.push_back({key, note.first_poll, note.last_poll, note.last_sign_in});
        }
        if (!write_sightings(sightings)) {
            // Kept for the next round; newer notes win.
            std::lock_guard lock(notes_mutex_);
            for (auto& [key, note] : noted) {
                notes_.emplace(key, note);
            }
        }
    }
    if (write) {
        last_written_ = moment;
    }
    if (moment - last_pruned_ >= kPruneEverySeconds || moment < last_pruned_) {
        const Keeping keeping{.now = clock_, .keep_days = keep_days_};
        if (auto removed = book_.remove_unseen(first_second_kept(keeping, clock_())); !removed) {
            log_("panel table: " + removed.error().message);
        } else {
            last_pruned_ = moment;
        }
    }
    auto rows = book_.panels();
    if (!rows) {
        log_("panel table: " + rows.error().message);
        return;
    }
    std::map<std::string, OpeningHours> hours_by_text;
    std::vector<PanelStatus> found;
    std::set<PanelKey> known;
    for (PanelRow& row : rows.value()) {
        known.insert(row.key);
        // Polls noted but not yet written count as well.
        if (const auto note = noted.find(row.key); note != noted.end()) {
            row.last_poll = std::max(row.last_poll, note->second.last_poll);
            row.last_sign_in = std::max(row.last_sign_in, note->second.last_sign_in);
        }
        auto hours = hours_by_text.find(row.hours);
        if (hours == hours_by_text.end()) {
            auto parsed = row.hours.empty() ? Result<OpeningHours>(OpeningHours())
                                            : OpeningHours::parse(row.hours);
            hours =
                hours_by_text.emplace(row.hours, parsed ? parsed.value() : OpeningHours()).first;
        }
        const PanelState state = panel_state(row, hours->second, moment, watching_since_);
        const bool silent = state == PanelState::silent;
        // Sleeping ends a silence too: nobody waits for an answer then.
        if (silent != (row.silent_since != 0)) {
            auto changed = book_.mark_silent(row.id, silent ? moment : 0);
            if (!changed) {
                log_("panel table: " + changed.error().message);
            } else {
                const bool was_silent = row.silent_since != 0;
                row.silent_since = silent ? moment : 0;
                // Another instance sharing the database may have made the
                // change first; then it is the one that tells. A panel that
                // merely went to sleep while silent is not news either.
                if (changed.value() && (silent || (was_silent && state == PanelState::answering))) {
                    announce_(row, silent);
                }
            }
        }
        found.push_back({std::move(row), state});
    }
    {
        std::lock_guard lock(notes_mutex_);
        known_ = std::move(known);
    }
    std::lock_guard lock(found_mutex_);
    found_ = std::move(found);
}

std::vector<PanelStatus> PanelWatch::panels_of(std::int64_t account_id) const {
    std::vector<PanelStatus> panels;
    {
        std::lock_guard lock(found_mutex_);
        for (const PanelStatus& status : found_) {
            if (status.row.key.account_id == account_id) {
                panels.push_back(status);
            }
        }
    }
    {
        std::lock_guard lock(notes_mutex_);
        for (PanelStatus& status : panels) {
            if (const auto note = notes_.find(status.row.key); note != notes_.end()) {
                status.row.last_poll = std::max(status.row.last_poll, note->second.last_poll);
                status.row.last_sign_in =
                    std::max(status.row.last_sign_in, note->second.last_sign_in);
            }
        }
    }
    std::stable_sort(panels.begin(), panels.end(), [](const auto& left, const auto& right) {
        return (left.state == PanelState::silent) > (right.state == PanelState::silent);
    });
    return panels;
}

}  // namespace vorlane::service
