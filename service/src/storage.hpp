#pragma once

// What the panel protocol needs from persistent storage. The protocol works
// only through this interface, so it can be exercised without HTTP, and the
// SQLite implementation can be tested on its own.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "known_addresses.hpp"
#include "vorlane/result.hpp"

namespace vorlane::service {

// Field order matters to the readers of our answers (records are handed back
// exactly as they were sent), so every JSON value keeps its insertion order.
using Json = nlohmann::ordered_json;

struct Account {
    std::int64_t id = 0;
    std::string user_name;
    std::string password_hash;
    std::string slug;
};

// One attendance record together with the text form of its `id_atendimento`,
// which identifies the visit within its account.
struct AttendanceRecord {
    std::string key;
    Json body;
};

// Keeps, besides the accounts and what the panels show, the addresses each
// user name signed in from, for the sign-in throttle.
class Storage : public KnownAddresses {
  public:
    virtual Result<std::optional<Account>> find_account_by_user(std::string_view user_name) = 0;
    virtual Result<std::optional<Account>> find_account_by_slug(std::string_view slug) = 0;
    // Fails when an account with this user name already exists.
    virtual Result<Account> create_account(std::string_view user_name,
                                           std::string_view password_hash,
                                           std::string_view slug) = 0;
    virtual Result<void> set_password_hash(std::int64_t account_id,
                                           std::string_view password_hash) = 0;
    // Gives the account a new slug; the old one finds nothing from then on.
    virtual Result<void> set_slug(std::int64_t account_id, std::string_view slug) = 0;

    // Adds a unit at the end of the account's list; false when a unit with
    // exactly this name is already there.
    virtual Result<bool> add_unit(std::int64_t account_id, std::string_view name) = 0;
    // The account's unit names in the order they were added.
    virtual Result<std::vector<std::string>> unit_names(std::int64_t account_id) = 0;

    // Inserts or replaces every record by its key, all or nothing. A replaced
    // record keeps its place in the account's list.
    virtual Result<void> upsert_records(std::int64_t account_id,
                                        const std::vector<AttendanceRecord>& records) = 0;
    // The account's records received or updated since the last local
    // midnight, in the order they first arrived. Older ones are not shown:
    // the panel works on the day's visits only.
    virtual Result<std::vector<AttendanceRecord>> records(std::int64_t account_id) = 0;
    // The same records as the text of one JSON list, exactly as written out
    // by dump_json: what the panels' polls are answered with. The text is
    // shared and never changed, so that hundreds of polls a second do not
    // each copy it.
    virtual Result<std::shared_ptr<const std::string>> records_json(std::int64_t account_id) = 0;
    virtual Result<void> remove_records(std::int64_t account_id,
                                        const std::vector<std::string>& keys) = 0;

    // The call strip last uploaded under a history key, or nothing. A strip
    // uploaded before the last local midnight belongs to another day and
    // reads as nothing.
    virtual Result<std::optional<Json>> strip(std::int64_t account_id,
                                              std::string_view history_key) = 0;
    virtual Result<void> replace_strip(std::int64_t account_id, std::string_view history_key,
                                       const Json& calls) = 0;

    // Deletes the records and strips last written before the days kept, so
    // that the patients' names in them are gone from the database, not only
    // from the answers, and the sign-in addresses no longer known. Answers
    // how many records and strips went.
    virtual Result<std::size_t> remove_expired() = 0;
};

}  // namespace vorlane::service
