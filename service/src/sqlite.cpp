#include "sqlite.hpp"

#include <limits>

#include "keeping.hpp"

namespace vorlane::service::sqlite {

namespace {

// How long a writer waits for another process (an administration command run
// next to the serving process) to finish its transaction before giving up.
constexpr int kBusyTimeoutMilliseconds = 5000;

// SQLite keeps one message per connection, so this has to run before another call on the
// connection replaces it.
Result<void> check(sqlite3* connection, int code) {
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) {
        return {};
    }
    return Error{std::string("database: ") + sqlite3_errmsg(connection)};
}

}  // namespace

// Parameters count from 1 and follow the list's order: {account_id, name} binds account_id to ?1
// and name to ?2. The first failed bind ends the loop.
Result<void> Statement::bind(SqlValues values) {
    int index = 0;
    for (const SqlValue& value : values) {
        ++index;
        int code = SQLITE_OK;
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            code = sqlite3_bind_int64(statement_.get(), index, *number);
        } else {
            // A moment is kept as UTC text, which sorts as the moments do.
            const auto* moment = std::get_if<Moment>(&value);
            const std::string stamp = moment != nullptr ? utc_text(moment->seconds) : std::string();
            const std::string_view text =
                moment != nullptr ? std::string_view(stamp) : std::get<std::string_view>(value);
            // SQLITE_TRANSIENT makes SQLite copy the text now; `stamp` is gone at the end of this
            // turn of the loop, before the statement is stepped.
            code = sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        TRY(check(connection(), code));
    }
    return {};
}

Result<bool> Statement::step() {
    const int code = sqlite3_step(statement_.get());
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    return Error{std::string("database: ") + sqlite3_errmsg(connection())};
}

void Statement::reset() {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
}

// The text is fetched before its size, because fetching may convert the value and so change its
// length in bytes. NULL reads as an empty string.
std::string Statement::text(int column) const {
    const auto* text = sqlite3_column_text(statement_.get(), column);
    const int size = sqlite3_column_bytes(statement_.get(), column);
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    // Owned before the code is checked, since a failed open usually still yields a handle that
    // must be closed.
    std::unique_ptr<Connection> connection(new Connection(raw));
    if (code != SQLITE_OK) {
        const std::string reason = raw != nullptr ? sqlite3_errmsg(raw) : "out of memory";
        return Error{"cannot open database " + path + ": " + reason};
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMilliseconds);
    // Foreign keys are set per connection, and the schema's ON DELETE CASCADE depends on them.
    auto configured = connection->exec(
        "PRAGMA journal_mode = WAL;"
        "PRAGMA synchronous = FULL;"
        "PRAGMA foreign_keys = ON;"
        // Deleted and replaced rows carry patients' names: their bytes are
        // overwritten, not merely marked free.
        "PRAGMA secure_delete = ON;");
    if (!configured) {
        return Error{"cannot prepare database " + path + ": " + configured.error().message};
    }
    return connection;
}

// Stops at the first failing statement; earlier ones stay in effect unless the caller holds a
// transaction, as migrate() does.
Result<void> Connection::exec(const std::string& script) {
    char* message = nullptr;
    const int code = sqlite3_exec(connection_.get(), script.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        std::string text = message != nullptr ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        return Error{"database: " + text};
    }
    return {};
}

// Compiles only the first statement in `sql`; scripts belong in exec().
Result<Statement> Connection::prepare(std::string_view sql, SqlValues values) {
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return Error{"database: statement too long"};
    }
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(connection_.get(), sql.data(), static_cast<int>(sql.size()),
                                        &raw, nullptr);
    Statement statement(raw);
    TRY(check(connection_.get(), code));
    TRY(statement.bind(values));
    return statement;
}

Result<std::int64_t> Connection::run(std::string_view sql, SqlValues values) {
    auto statement = TRY(prepare(sql, values));
    TRY(statement.step());
    return sqlite3_changes(connection_.get());
}

Result<void> Connection::query(std::string_view sql, SqlValues values, const RowReader& read) {
    auto statement = TRY(prepare(sql, values));
    while (TRY(statement.step())) {
        read(statement);
    }
    return {};
}

Result<std::int64_t> Connection::data_version() {
    if (!data_version_query_) {
        data_version_query_ = TRY(prepare("PRAGMA data_version", {}));
    }
    auto row = data_version_query_->step();
    const std::int64_t version =
        row && row.value() ? data_version_query_->integer(0) : std::int64_t{0};
    // Resetting ends the read and lets the kept statement run again, but also discards its row, so
    // the version is taken first.
    data_version_query_->reset();
    if (!row) {
        return row.error();
    }
    return version;
}

}  // namespace vorlane::service::sqlite
