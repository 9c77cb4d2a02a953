/*
 * Gives the storage tests a fresh database per backend and a way to count stored text without the
 * storage code. A test asks for a database by backend name, opens storages at its location and
 * lets the object's destructor drop it. PostgreSQL is used only when the environment names a
 * server; otherwise creation yields null, so callers must check before using the result.
 */
#include "test_databases.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <random>

#include "postgres_storage.hpp"
#include "storage_factory.hpp"

namespace vorlane::service::testing {

namespace {

const char* postgres_server() {
    const char* url = std::getenv("VORLANE_TEST_POSTGRES");
    // An empty variable counts as unset.
    return url != nullptr && *url != '\0' ? url : nullptr;
}

// Runs administrative SQL on the test server's default database.
void on_server(const std::string& server, const std::string& sql) {
    // The server URL must end before the database part, since a path is appended here and in
    // create().
    auto connection = postgres::connect(server + "/postgres");
    ASSERT_TRUE(connection) << connection.error().message;
    auto done = postgres::execute(connection.value().get(), sql);
    ASSERT_TRUE(done) << done.error().message;
}

}  // namespace

std::vector<std::string> test_backends() {
    return {kSqlite, kPostgresql};
}

std::string backend_name(const ::testing::TestParamInfo<std::string>& backend) {
    return backend.param;
}

bool backend_available(const std::string& backend) {
    return backend == kSqlite || postgres_server() != nullptr;
}

std::unique_ptr<TestDatabase> TestDatabase::create(const std::string& backend) {
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<TestDatabase> database(new TestDatabase());
    if (backend == kSqlite) {
        // The server and name stay empty for SQLite, which is how the destructor knows there is
        // nothing to drop.
        database->location_ = database->folder_.file("painel.db");
        return database;
    }
    const char* server = postgres_server();
    if (server == nullptr) {
        return nullptr;
    }
    std::random_device random;
    database->server_ = server;
    database->name_ = "vorlane_test_" + std::to_string(random()) + std::to_string(random());
    on_server(database->server_, "CREATE DATABASE " + database->name_);
    database->location_ = database->server_ + "/" + database->name_;
    return database;
}

TestDatabase::~TestDatabase() {
    if (!name_.empty()) {
        // FORCE ends connections still open to the database, which would otherwise make the drop
        // fail.
        on_server(server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    }
}

Result<std::unique_ptr<Storage>> open_test_storage(const std::string& location, Keeping keeping) {
    return open_storage(location, std::move(keeping));
}

// Adds the matches in both tables: two records and one strip give 3. A failed read gives -1, so it
// can't pass for "none found". Any % or _ in the text acts as a LIKE wildcard.
int rows_holding(const std::string& location, const std::string& text) {
    const std::string sql =
        "SELECT (SELECT count(*) FROM attendance_records WHERE body LIKE '%' || $1 || '%') + "
        "(SELECT count(*) FROM call_strips WHERE body LIKE '%' || $1 || '%')";
    if (names_postgresql(location)) {
        auto connection = postgres::connect(location);
        if (!connection) {
            ADD_FAILURE() << connection.error().message;
            return -1;
        }
        auto rows = postgres::execute(connection.value().get(), sql, {text});
        if (!rows) {
            ADD_FAILURE() << rows.error().message;
            return -1;
        }
        return std::atoi(PQgetvalue(rows.value().get(), 0, 0));
    }
    sqlite3* connection = nullptr;
    sqlite3_open(location.c_str(), &connection);
    sqlite3_stmt* statement = nullptr;
    int count = -1;
    // SQLite reads $1 as a parameter as well.
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int(statement, 0);
    }
    // The statement goes first, because sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return count;
}

}  // namespace vorlane::service::testing
