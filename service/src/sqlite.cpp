#include "sqlite.hpp"

#include <limits>

namespace vorlane::service::sqlite {

namespace {

// How long a writer waits for another process (an administration command run
// next to the serving process) to finish its transaction before giving up.
constexpr int kBusyTimeoutMilliseconds = 5000;

Result<void> check(sqlite3* connection, int code) {
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) {
        return {};
    }
    return Error{std::string("database: ") + sqlite3_errmsg(connection)};
}

}  // namespace

Result<void> Statement::bind(int index, std::string_view text) {
    return check(connection(), sqlite3_bind_text64(statement_.get(), index, text.data(),
                                                   text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::int64_t number) {
    return check(connection(), sqlite3_bind_int64(statement_.get(), index, number));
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

Result<void> Statement::run() {
    auto stepped = step();
    if (!stepped) {
        return stepped.error();
    }
    return {};
}

void Statement::reset() {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
}

std::string Statement::column_text(int column) const {
    const auto* text = sqlite3_column_text(statement_.get(), column);
    const int size = sqlite3_column_bytes(statement_.get(), column);
    if (text == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t Statement::column_int64(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

bool Statement::column_is_null(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

Result<Database> Database::open(const std::string& path) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(
        path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    Database database(raw);
    if (code != SQLITE_OK) {
        const std::string reason = raw != nullptr ? sqlite3_errmsg(raw) : "out of memory";
        return Error{"cannot open database " + path + ": " + reason};
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMilliseconds);
    auto configured = database.exec(
        "PRAGMA journal_mode = WAL;"
        "PRAGMA synchronous = FULL;"
        "PRAGMA foreign_keys = ON;"
        // Deleted and replaced rows carry patients' names: their bytes are
        // overwritten, not merely marked free.
        "PRAGMA secure_delete = ON;");
    if (!configured) {
        return Error{"cannot prepare database " + path + ": " + configured.error().message};
    }
    return database;
}

Result<void> Database::exec(const std::string& sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(connection_.get(), sql.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        std::string text = message != nullptr ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        return Error{"database: " + text};
    }
    return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return Error{"database: statement too long"};
    }
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(connection_.get(), sql.data(), static_cast<int>(sql.size()),
                                        &raw, nullptr);
    Statement statement(raw);
    if (code != SQLITE_OK) {
        return Error{std::string("database: ") + sqlite3_errmsg(connection_.get())};
    }
    return statement;
}

Result<std::int64_t> Database::integer_pragma(std::string_view sql) {
    auto statement = prepare(sql);
    if (!statement) {
        return statement.error();
    }
    auto row = statement.value().step();
    if (!row) {
        return row.error();
    }
    return row.value() ? statement.value().column_int64(0) : 0;
}

Result<std::int64_t> Database::data_version() {
    if (!data_version_query_) {
        auto prepared = prepare("PRAGMA data_version");
        if (!prepared) {
            return prepared.error();
        }
        data_version_query_ = std::move(prepared).value();
    }
    auto row = data_version_query_->step();
    const std::int64_t version =
        row && row.value() ? data_version_query_->column_int64(0) : std::int64_t{0};
    data_version_query_->reset();
    if (!row) {
        return row.error();
    }
    return version;
}

Result<Transaction> Transaction::begin(Database& database) {
    // IMMEDIATE takes the write lock at once, so two writers queue on the busy
    // timeout instead of failing halfway through with a lock upgrade error.
    auto begun = database.exec("BEGIN IMMEDIATE");
    if (!begun) {
        return begun.error();
    }
    return Transaction(database);
}

Transaction::~Transaction() {
    if (database_ != nullptr) {
        (void)database_->exec("ROLLBACK");
    }
}

Result<void> Transaction::commit() {
    auto committed = database_->exec("COMMIT");
    if (committed) {
        database_ = nullptr;
    }
    return committed;
}

}  // namespace vorlane::service::sqlite
