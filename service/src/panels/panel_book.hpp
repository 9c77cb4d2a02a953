#pragma once

// The table of panels a city's IT looks at: every panel that polls the
// service, told apart by its account, its address and its user agent as sent
// (nothing changes on the panel's side), with the name IT gave it, its first
// and last poll and its last sign-in. Alongside it, each account's opening
// hours. Kept in the service's own database, SQLite or PostgreSQL, next to
// the accounts; the storage's numbered migrations create the tables.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorlane/result.hpp"

namespace vorlane::service {

// Where one panel was seen, as the service met it.
struct PanelKey {
    std::int64_t account_id = 0;
    std::string address;
    std::string user_agent;

    // NOLINTNEXTLINE(modernize-use-nullptr): a false finding in the defaulted comparison.
    auto operator<=>(const PanelKey&) const = default;
};

// What a batch of requests from one panel showed: moments in seconds since
// the epoch, 0 where the batch held none of that kind.
struct PanelSighting {
    PanelKey key;
    std::int64_t first_poll = 0;
    std::int64_t last_poll = 0;
    std::int64_t last_sign_in = 0;
};

struct PanelRow {
    std::int64_t id = 0;
    PanelKey key;
    std::string user_name;
    // Empty until IT names the panel's address.
    std::string name;
    std::int64_t first_poll = 0;
    std::int64_t last_poll = 0;
    std::int64_t last_sign_in = 0;
    // When the panel was found silent; 0 while it answers.
    std::int64_t silent_since = 0;
    // The account's opening hours as given; empty when none were set.
    std::string hours;

    std::int64_t last_seen() const { return std::max(last_poll, last_sign_in); }
};

// An account keeps at most this many rows. A clinic has a handful of TVs and
// a city's account a few dozen; more rows than this are someone with the
// slug polling under ever new user agents, and only the least recently seen
// rows make room.
inline constexpr std::size_t kMostPanelsPerAccount = 200;

// What writing a batch of sightings did besides writing them.
struct RecordedSightings {
    // Sightings the database refused, each with its reason; every other one
    // was written.
    std::vector<std::string> refused;
    // Accounts that went past kMostPanelsPerAccount, with how many of their
    // least recently seen rows were dropped.
    std::vector<std::pair<std::int64_t, std::size_t>> trimmed;
};

class PanelBook {
  public:
    virtual ~PanelBook() = default;

    // Adds or moves on the rows of the panels seen, in one transaction, then
    // keeps each account within kMostPanelsPerAccount. A sighting the
    // database refuses is left out and told; it never holds back the
    // others. An error means nothing was written.
    virtual Result<RecordedSightings> record(const std::vector<PanelSighting>& sightings) = 0;
    // Every panel of every account, by account then name then address.
    virtual Result<std::vector<PanelRow>> panels() = 0;
    // Marks a panel silent since `since`, or answering again with 0. Answers
    // whether this call made the change: when several instances share the
    // database, only the one that did tells anyone about it.
    virtual Result<bool> mark_silent(std::int64_t panel_id, std::int64_t since) = 0;
    // Drops the rows of panels last seen before `first_second_kept`; answers
    // how many went.
    virtual Result<std::size_t> remove_unseen(std::int64_t first_second_kept) = 0;

    // Names the panels of an account at an address; false when the account
    // does not exist.
    virtual Result<bool> name_panel(std::string_view user_name, std::string_view address,
                                    std::string_view name) = 0;
    // Sets an account's opening hours (already checked by OpeningHours);
    // false when the account does not exist.
    virtual Result<bool> set_hours(std::string_view user_name, std::string_view hours) = 0;
};

}  // namespace vorlane::service
