#include "sqlite_storage.hpp"

#include <array>

#include "sqlite.hpp"

namespace vorlane::service {

namespace {

// The schema's version is the file's user_version.
class SqliteBackend final : public StorageBackend {
  public:
    explicit SqliteBackend(std::unique_ptr<sqlite::Connection> connection)
        : connection_(std::move(connection)) {}

    SqlConnection& connection() override { return *connection_; }

    Result<std::int64_t> schema_version() override {
        std::int64_t version = 0;
        TRY(connection_->query("PRAGMA user_version", {},
                               [&](const SqlRow& row) { version = row.integer(0); }));
        return version;
    }

    Result<void> stamp_schema(std::int64_t version) override {
        // PRAGMA takes no bound parameters; the value is our own count.
        return connection_->exec("PRAGMA user_version = " + std::to_string(version));
    }

    Result<bool> changed_elsewhere() override {
        const std::int64_t version = TRY(connection_->data_version());
        const bool changed = version != data_version_;
        data_version_ = version;
        return changed;
    }

    Result<void> scrub(bool removed_now, std::unique_lock<std::mutex>& /*lock*/) override {
        checkpoint_due_ = checkpoint_due_ || removed_now;
        if (!checkpoint_due_) {
            return {};
        }
        // The log still holds the pages as they were before the removal;
        // copying it into the file and cutting it to nothing leaves only the
        // zeroed pages. A reader in another process can hold the checkpoint
        // back ("busy"): it is then tried again at the next run, a minute
        // later, until it is complete.
        bool busy = true;
        TRY(connection_->query("PRAGMA wal_checkpoint(TRUNCATE)", {},
                               [&](const SqlRow& row) { busy = row.integer(0) != 0; }));
        checkpoint_due_ = busy;
        return {};
    }

  private:
    std::unique_ptr<sqlite::Connection> connection_;
    std::int64_t data_version_ = -1;
    // Rows were removed and the log not yet cut to nothing (a reader held
    // the checkpoint back). Guarded by the storage's mutex.
    bool checkpoint_due_ = false;
};

}  // namespace

Result<std::unique_ptr<SqliteStorage>> SqliteStorage::open(const std::string& path,
                                                           Keeping keeping) {
    auto connection = TRY(sqlite::Connection::open(path));
    std::unique_ptr<SqliteStorage> storage(new SqliteStorage(
        std::make_unique<SqliteBackend>(std::move(connection)), std::move(keeping)));
    if (auto migrated = storage->migrate(); !migrated) {
        return Error{path + ": " + migrated.error().message};
    }
    return storage;
}

}  // namespace vorlane::service
