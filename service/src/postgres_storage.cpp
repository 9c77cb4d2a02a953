#include "postgres_storage.hpp"

#include <array>

namespace vorlane::service {

namespace {

// Every instance listens on this channel; every write notifies it.
constexpr const char* kChangesChannel = "vorlane_changes";
// Keys of the advisory locks that keep two instances from migrating, or
// rewriting the tables, at the same time. Arbitrary, fixed numbers.
constexpr const char* kMigrationLock = "7306202601";
constexpr const char* kVacuumLock = "7306202602";
// How often a lost listening connection is tried again.
constexpr auto kListenerRetry = std::chrono::seconds(5);
// What is kept in memory is read again after this long even when no
// announcement came: a listening connection the network dropped without a
// word hears nothing, and until keep-alive notices, polls would be answered
// from a list (and a password hash) that no longer holds. One read per
// account every few seconds costs the database little.
constexpr auto kLongestKept = std::chrono::seconds(3);

Result<postgres::Connection> listen(const std::string& url) {
    auto listener = TRY(postgres::connect(url));
    TRY(postgres::execute(listener.get(), std::string("LISTEN ") + kChangesChannel));
    return listener;
}

// The schema's version is the one row of the table vorlane_schema.
class PostgresBackend final : public StorageBackend {
  public:
    explicit PostgresBackend(std::unique_ptr<postgres::SqlLink> link) : link_(std::move(link)) {}

    // Opens the listening connection; done once the schema is known to suit.
    Result<void> start_listening() {
        listener_ = TRY(listen(link_->url()));
        return {};
    }

    SqlConnection& connection() override { return *link_; }

    Result<std::int64_t> schema_version() override {
        TRY(link_->exec(std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")"));
        TRY(link_->exec("CREATE TABLE IF NOT EXISTS vorlane_schema (version INTEGER NOT NULL)"));
        std::int64_t version = 0;
        stamped_ = false;
        TRY(link_->query("SELECT version FROM vorlane_schema", {}, [&](const SqlRow& row) {
            version = row.integer(0);
            stamped_ = true;
        }));
        return version;
    }

    Result<void> stamp_schema(std::int64_t version) override {
        TRY(link_->run(stamped_ ? "UPDATE vorlane_schema SET version = ?1"
                                : "INSERT INTO vorlane_schema (version) VALUES (?1)",
                       {version}));
        return {};
    }

    // True when a change was announced or when announcements may have been
    // missed.
    Result<bool> changed_elsewhere() override {
        PGconn* listener = listener_.get();
        if (listener != nullptr && PQstatus(listener) == CONNECTION_OK &&
            PQconsumeInput(listener) == 1) {
            bool heard = false;
            while (PGnotify* notice = PQnotifies(listener)) {
                PQfreemem(notice);
                heard = true;
            }
            return heard;
        }
        // Announcements may have been missed while the connection was down:
        // a new listener starts from nothing known.
        listener_.reset();
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_listener_attempt_) {
            next_listener_attempt_ = now + kListenerRetry;
            if (auto renewed = listen(link_->url()); renewed) {
                listener_ = std::move(renewed).value();
            }
        }
        return true;
    }

    bool hears_changes() const override { return listener_ != nullptr; }
    std::optional<std::chrono::seconds> longest_kept() const override { return kLongestKept; }

    // Delivered to the listeners when, and only if, the transaction commits.
    Result<void> announce() override {
        return link_->exec(std::string("NOTIFY ") + kChangesChannel);
    }

    Result<void> scrub(bool removed_now, std::unique_lock<std::mutex>& lock) override {
        rewrite_due_ = rewrite_due_ || removed_now;
        if (!rewrite_due_) {
            return {};
        }
        // The deleted rows stay in the tables' files until they are
        // rewritten. The rewrite holds the table's exclusive lock, so it runs
        // on a connection of its own and outside the storage's mutex: the
        // requests of this instance go on meanwhile. It waits at most a
        // moment for the lock (a long read elsewhere makes it give up until
        // the next run rather than queue every other instance's reads behind
        // it) and is cut off if it runs long; a rewrite that did not happen is
        // tried again at the next run. Only the retention thread comes here.
        lock.unlock();
        auto vacuum = TRY(postgres::connect(link_->url()));
        for (const char* setting : {"SET lock_timeout = '1s'", "SET statement_timeout = '30s'"}) {
            TRY(postgres::execute(vacuum.get(), setting));
        }
        auto locked = TRY(postgres::execute(
            vacuum.get(), std::string("SELECT pg_try_advisory_lock(") + kVacuumLock + ")"));
        if (postgres::text_at(locked.get(), 0, 0) != "t") {
            // Another instance is rewriting the tables right now.
            return {};
        }
        // The advisory lock ends with the connection.
        for (const char* table : {"attendance_records", "call_strips"}) {
            TRY(postgres::execute(vacuum.get(), std::string("VACUUM FULL ") + table));
        }
        rewrite_due_ = false;
        return {};
    }

  private:
    std::unique_ptr<postgres::SqlLink> link_;
    postgres::Connection listener_;
    std::chrono::steady_clock::time_point next_listener_attempt_{};
    // The schema table held a row when the migration read it.
    bool stamped_ = false;
    // Rows were deleted and the tables not yet rewritten; only the retention
    // thread touches it.
    bool rewrite_due_ = false;
};

// A storage that only the opening below makes.
class PostgresStorage final : public SqlStorage {
  public:
    PostgresStorage(std::unique_ptr<StorageBackend> backend, Keeping keeping)
        : SqlStorage(std::move(backend), std::move(keeping)) {}
    using SqlStorage::migrate;
};

}  // namespace

Result<std::unique_ptr<Storage>> open_postgres_storage(const std::string& url, Keeping keeping) {
    auto backend = std::make_unique<PostgresBackend>(TRY(postgres::SqlLink::open(url)));
    PostgresBackend& listening = *backend;
    auto storage = std::make_unique<PostgresStorage>(std::move(backend), std::move(keeping));
    TRY(storage->migrate());
    TRY(listening.start_listening());
    return std::unique_ptr<Storage>(std::move(storage));
}

}  // namespace vorlane::service
