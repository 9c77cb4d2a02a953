#include "storage_factory.hpp"

#include "panels/sql_panel_book.hpp"
#include "postgres.hpp"
#include "postgres_storage.hpp"
#include "sqlite.hpp"
#include "sqlite_storage.hpp"

namespace vorlane::service {

namespace {

// A further connection to the database, with the settings the storage's own
// connection has (SQLite's write-ahead log, busy timeout and secure delete;
// PostgreSQL's reconnecting link).
Result<std::unique_ptr<SqlConnection>> connect(const std::string& location) {
    if (names_postgresql(location)) {
        return std::unique_ptr<SqlConnection>(TRY(postgres::SqlLink::open(location)));
    }
    return std::unique_ptr<SqlConnection>(TRY(sqlite::Connection::open(location)));
}

}  // namespace

bool names_postgresql(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

Result<std::unique_ptr<Storage>> open_storage(const std::string& location, Keeping keeping) {
    if (names_postgresql(location)) {
        return open_postgres_storage(location, std::move(keeping));
    }
    return std::unique_ptr<Storage>(TRY(SqliteStorage::open(location, std::move(keeping))));
}

Result<Database> open_database(const std::string& location, Keeping keeping) {
    Database database;
    database.storage = TRY(open_storage(location, std::move(keeping)));
    database.panels = std::make_unique<SqlPanelBook>(TRY(connect(location)));
    return database;
}

}  // namespace vorlane::service
