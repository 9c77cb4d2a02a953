#pragma once

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "keeping.hpp"
#include "storage.hpp"

namespace vorlane::service {

namespace postgres {

struct ConnectionCloser {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;
using Rows = std::unique_ptr<PGresult, ResultClearer>;

// Connects with a URL such as postgresql://vorlane@db.example.org/vorlane.
// The password belongs in ~/.pgpass or PGPASSWORD rather than the URL, which
// other users of the machine can read from the process list. Errors never
// repeat the URL, so a password in it does not reach the log.
Result<Connection> connect(const std::string& url);
// `text` with every password the connection string `url` holds replaced by
// "***", for messages that repeat the string.
std::string without_password(std::string text, const std::string& url);

// Runs one statement with text parameters $1, $2 ... and answers its rows.
Result<Rows> execute(PGconn* connection, const std::string& sql,
                     const std::vector<std::string>& parameters = {});

}  // namespace postgres

// Storage in a PostgreSQL database that several instances of the service can
// share, so that one can fail or be updated while the others answer. Each
// instance holds one connection for its requests, behind a mutex as the
// SQLite storage does, and a second one that only listens: every write is
// announced with NOTIFY on a channel all instances LISTEN on, which is how
// an instance learns that the accounts and record lists it keeps in memory
// were changed by another one. A poll therefore still costs no SQL at all.
class PostgresStorage final : public Storage {
  public:
    // Connects, and creates or migrates the schema under an advisory lock, so
    // that instances started together do not migrate twice. Refuses a schema
    // written by a newer version of the service.
    static Result<std::unique_ptr<PostgresStorage>> open(const std::string& url,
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
    // PostgreSQL has no secure_delete: after a removal, one instance at a
    // time rewrites the two tables with VACUUM FULL, which writes them to
    // new files and deletes the old ones, so the removed rows leave the
    // table files at once instead of lingering as dead tuples.
    Result<std::size_t> remove_expired() override;

    static std::int64_t schema_version();

  private:
    PostgresStorage(std::string url, postgres::Connection connection, postgres::Connection listener,
                    Keeping keeping)
        : url_(std::move(url)),
          connection_(std::move(connection)),
          listener_(std::move(listener)),
          keeping_(std::move(keeping)) {}

    // Runs a statement on the request connection, connecting again first
    // when the server went away. The caller holds the mutex.
    Result<postgres::Rows> run(const std::string& sql,
                               const std::vector<std::string>& parameters = {});
    // Runs `statements` in one transaction that also announces the change
    // to the other instances. The caller holds the mutex.
    template <typename Statements>
    Result<void> write(const Statements& statements);
    Result<std::optional<Account>> query_account(const std::string& sql, std::string_view value);
    // Forgets what is kept in memory when another instance (or our own
    // write, or a new local day) may have changed it; answers whether what
    // is read now may be kept. The caller holds the mutex.
    bool forget_if_changed();
    // Drains the listening connection; true when a change was announced or
    // when announcements may have been missed.
    bool heard_of_changes();

    struct Remembered {
        std::uint64_t writes = 0;
        LocalDay day;
        std::chrono::steady_clock::time_point since;
    };

    std::mutex mutex_;
    std::string url_;
    postgres::Connection connection_;
    postgres::Connection listener_;
    Keeping keeping_;
    std::map<std::string, Account, std::less<>> accounts_by_slug_;
    std::map<std::int64_t, std::shared_ptr<const std::string>> records_lists_;
    Remembered remembered_;
    std::uint64_t writes_ = 0;
    std::chrono::steady_clock::time_point next_listener_attempt_{};
    // Rows were deleted and the tables not yet rewritten; only the retention
    // thread touches it.
    bool rewrite_due_ = false;
};

}  // namespace vorlane::service
