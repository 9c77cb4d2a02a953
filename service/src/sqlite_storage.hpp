#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "keeping.hpp"
#include "sqlite.hpp"
#include "storage.hpp"

namespace vorlane::service {

// Storage in one SQLite file. One connection serves the whole process behind a
// mutex: every request touches a handful of rows, so serialising them costs
// nothing noticeable and keeps each request a single, simple transaction.
class SqliteStorage final : public Storage {
  public:
    // Opens the file and brings its schema up to date. Refuses a file written
    // by a newer version of the service rather than guessing at its layout.
    static Result<std::unique_ptr<SqliteStorage>> open(const std::string& path,
                                                       Keeping keeping = {});

    Result<std::optional<Account>> find_account_by_user(std::string_view user_name) override;
    Result<std::optional<Account>> find_account_by_slug(std::string_view slug) override;
    Result<Account> create_account(std::string_view user_name, std::string_view password_hash,
                                   std::string_view slug) override;
    Result<void> set_password_hash(std::int64_t account_id,
                                   std::string_view password_hash) override;
    Result<void> set_slug(std::int64_t account_id, std::string_view slug) override;
    Result<bool> add_unit(std::int64_t account_id, std::string_view name) override;
    Result<std::vector<std::string>> unit_names(std::int64_t account_id) override;
    Result<void> upsert_records(std::int64_t account_id,
                                const std::vector<AttendanceRecord>& records) override;
    Result<std::vector<AttendanceRecord>> records(std::int64_t account_id) override;
    Result<std::shared_ptr<const std::string>> records_json(std::int64_t account_id) override;
    Result<void> remove_records(std::int64_t account_id,
                                const std::vector<std::string>& keys) override;
    Result<std::optional<Json>> strip(std::int64_t account_id,
                                      std::string_view history_key) override;
    Result<void> replace_strip(std::int64_t account_id, std::string_view history_key,
                               const Json& calls) override;
    // Deleted rows are overwritten with zeros (secure_delete, set on every
    // connection), and the write-ahead log that still holds their earlier
    // pages is checkpointed and truncated after each removal.
    Result<std::size_t> remove_expired() override;

    // The schema version this build writes; exposed for the migration tests.
    static std::int64_t schema_version();

  private:
    SqliteStorage(sqlite::Database database, Keeping keeping)
        : database_(std::move(database)), keeping_(std::move(keeping)) {}

    // The write stamp for now, and the first stamp of the current local day.
    std::string now_text() const;
    std::string today_text() const;

    // Runs an account query; the caller holds the mutex.
    Result<std::optional<Account>> query_account(std::string_view query_sql,
                                                 std::string_view value);
    // Forgets the accounts and record lists kept in memory when the file may
    // have changed since they were read: SQLite's data_version moves with
    // every commit of another connection (the administration commands), and
    // writes_ with every write of our own to the tables they come from. A
    // new local day makes the kept lists stale as well. The caller holds the
    // mutex.
    Result<void> forget_if_changed();

    struct Remembered {
        std::int64_t data_version = -1;
        std::uint64_t writes = 0;
        LocalDay day;
    };

    std::mutex mutex_;
    sqlite::Database database_;
    Keeping keeping_;
    // Every panel polls with its account's slug and reads the account's whole
    // records list every 2 s; both change rarely. Only accounts that exist
    // are kept, so what a client sends cannot grow this.
    std::map<std::string, Account, std::less<>> accounts_by_slug_;
    std::map<std::int64_t, std::shared_ptr<const std::string>> records_lists_;
    Remembered remembered_;
    std::uint64_t writes_ = 0;
    // Rows were removed and the log not yet cut to nothing (a reader held
    // the checkpoint back). Guarded by the mutex.
    bool checkpoint_due_ = false;
};

}  // namespace vorlane::service
