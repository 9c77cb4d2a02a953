#pragma once

// Keeps the table of panels up to date from the requests the service
// answers, and tells when a panel has gone silent. A poll only notes the
// moment in memory; a thread of its own writes the notes to the database
// now and then and looks for panels that stopped asking, so that keeping the
// table never slows a poll.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "keeping.hpp"
#include "panels/opening_hours.hpp"
#include "panels/panel_book.hpp"

namespace vorlane::service {

// A panel that has not asked for anything this long inside its account's
// opening hours is silent. Panels poll every 2 s, so this is sixty missed
// polls: a network hiccup, a restart of the panel or of the service pass
// well inside it.
inline constexpr std::int64_t kSilentAfterSeconds = 120;

enum class PanelState {
    answering,
    silent,
    // Outside the opening hours: the TV sleeps and nobody expects an answer.
    sleeping,
};

// A panel's state at `now`. `watching_since` is when this service started
// watching: a panel cannot have asked a service that was not running, so
// time before it does not count against the panel. A panel already found
// silent stays silent until it asks again (or its account closes for the
// day), whoever is watching: a service that starts anew does not take a dead
// panel for one that answers.
PanelState panel_state(const PanelRow& row, const OpeningHours& hours, std::int64_t now,
                       std::int64_t watching_since);

// A user agent is whatever the client sends; the table keeps this much of it.
inline constexpr std::size_t kLongestUserAgent = 256;

// A user agent as the table keeps it: valid UTF-8 whatever was sent (every
// byte that is not part of a well-formed character, and NUL, which
// PostgreSQL's text cannot hold, becomes U+FFFD), cut to at most
// kLongestUserAgent bytes on a character boundary.
std::string kept_user_agent(std::string_view sent);

struct PanelStatus {
    PanelRow row;
    PanelState state = PanelState::answering;
};

class PanelWatch {
  public:
    // Told when a panel turns silent (true) and when it answers again
    // (false). Called on the watch's own thread; must not block for long.
    using Announce = std::function<void(const PanelRow&, bool silent)>;
    using Logger = std::function<void(std::string_view)>;

    PanelWatch(PanelBook& book, WallClock clock, int keep_days, Announce announce, Logger log);

    // Called on every poll and sign-in: notes the moment in memory only.
    void saw_poll(std::int64_t account_id, std::string_view address, std::string_view user_agent);
    void saw_sign_in(std::int64_t account_id, std::string_view address,
                     std::string_view user_agent);

    // Writes notes, looks for silent panels and drops rows past the days
    // kept, now and then until stop is requested.
    void run(const std::stop_token& stop);
    // One round of that: what run() does every couple of seconds.
    void look();

    // The account's panels as the last round found them, with the polls
    // noted since; silent ones first.
    std::vector<PanelStatus> panels_of(std::int64_t account_id) const;

  private:
    struct Note {
        std::int64_t first_poll = 0;
        std::int64_t last_poll = 0;
        std::int64_t last_sign_in = 0;
    };

    void note(std::int64_t account_id, std::string_view address, std::string_view user_agent,
              bool sign_in);
    std::int64_t now() const;
    // Writes sightings to the table and logs what it left out; false when
    // nothing could be written.
    bool write_sightings(const std::vector<PanelSighting>& sightings);

    PanelBook& book_;
    WallClock clock_;
    int keep_days_;
    Announce announce_;
    Logger log_;
    std::int64_t watching_since_;

    mutable std::mutex notes_mutex_;
    std::map<PanelKey, Note> notes_;
    // Panels already in the table: a new one is written at the next round,
    // the others only every so often.
    std::set<PanelKey> known_;
    bool urgent_ = false;
    std::int64_t last_written_ = 0;
    std::int64_t last_pruned_ = 0;

    mutable std::mutex found_mutex_;
    std::vector<PanelStatus> found_;
};

}  // namespace vorlane::service
