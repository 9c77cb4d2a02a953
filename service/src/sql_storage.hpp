#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "keeping.hpp"
#include "sql_connection.hpp"
#include "storage.hpp"

namespace vorlane::service {

// What differs between the databases under the one storage, beyond what the
// thin connection hides: how the schema's version is kept, how changes made
// by another process are noticed, and how removed rows are made unreadable.
class StorageBackend {
  public:
    virtual ~StorageBackend() = default;

    virtual SqlConnection& connection() = 0;

    // Inside the migration's transaction: keeps other processes from
    // migrating at the same time, and answers the version the schema is at.
    virtual Result<std::int64_t> schema_version() = 0;
    virtual Result<void> stamp_schema(std::int64_t version) = 0;

    // Whether another process may have written since the last call.
    virtual Result<bool> changed_elsewhere() = 0;
    // Whether changes elsewhere are heard at all just now; while they are
    // not, nothing read is kept in memory.
    virtual bool hears_changes() const { return true; }
    // How long what is kept in memory may be used without reading it again,
    // when changes can go unheard.
    virtual std::optional<std::chrono::seconds> longest_kept() const { return std::nullopt; }
    // Inside every write transaction, before it commits: tells the other
    // processes of the change.
    virtual Result<void> announce() { return {}; }

    // Called after expired rows were deleted (`removed_now` of them this
    // time), with the storage's lock held: makes the removed rows unreadable
    // in the database's files. A backend whose work can run beside the
    // requests releases the lock first.
    virtual Result<void> scrub(bool removed_now, std::unique_lock<std::mutex>& lock) = 0;
};

// The service's storage in an SQL database: the statements, the caching of
// what the polls read, the schema's migration and the assembly of answers,
// written once over a backend. One connection serves the whole process behind
// a mutex: every request touches a handful of rows, so serialising them costs
// nothing noticeable and keeps each request a single, simple transaction.
class SqlStorage : public Storage {
  public:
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
    Result<std::size_t> remove_expired() override;
    Result<bool> signed_in_from(std::string_view user_name, std::string_view address) override;
    Result<void> remember_sign_in(std::string_view user_name, std::string_view address) override;

    // The schema version this build writes; exposed for the migration tests.
    static std::int64_t schema_version();

  protected:
    SqlStorage(std::unique_ptr<StorageBackend> backend, Keeping keeping)
        : backend_(std::move(backend)),
          connection_(backend_->connection()),
          keeping_(std::move(keeping)) {}

    // Creates the schema or brings it up to date, in one transaction.
    // Refuses a schema written by a newer version of the service rather than
    // guessing at its layout.
    Result<void> migrate();

  private:
    Moment now() const { return Moment{seconds_since_epoch(keeping_.now())}; }
    Moment today() const { return Moment{local_day_of(keeping_.now()).first_second}; }
    // The earliest sign-in that still makes its address known.
    Moment known_since() const {
        return Moment{now().seconds - std::chrono::seconds(kAddressKnownFor).count()};
    }

    // Runs `statements` in one transaction that counts as a write of our own
    // and is announced to the other processes. The caller holds the mutex.
    Result<void> write(const std::function<Result<void>()>& statements);
    Result<void> in_transaction(const std::function<Result<void>()>& statements);
    // Runs an account query; the caller holds the mutex.
    Result<std::optional<Account>> query_account(std::string_view sql, std::string_view value);
    // Forgets the accounts and record lists kept in memory when the database
    // may have changed since they were read: another process wrote, or we
    // did (writes_), or a new local day made the kept lists stale. Answers
    // whether what is read now may be kept. The caller holds the mutex.
    Result<bool> forget_if_changed();

    struct Remembered {
        std::uint64_t writes = 0;
        LocalDay day;
        std::chrono::steady_clock::time_point since;
    };

    std::mutex mutex_;
    std::unique_ptr<StorageBackend> backend_;
    SqlConnection& connection_;
    Keeping keeping_;
    // Every panel polls with its account's slug and reads the account's whole
    // records list every 2 s; both change rarely. Only accounts that exist
    // are kept, so what a client sends cannot grow this.
    std::map<std::string, Account, std::less<>> accounts_by_slug_;
    std::map<std::int64_t, std::shared_ptr<const std::string>> records_lists_;
    Remembered remembered_;
    std::uint64_t writes_ = 0;
};

}  // namespace vorlane::service
