#pragma once

// Thin RAII layer over the SQLite C API. Every statement the service runs goes
// through Statement, so values always travel as bound parameters and never as
// part of the SQL text.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorlane/result.hpp"

namespace vorlane::service::sqlite {

struct ConnectionCloser {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

class Statement {
  public:
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}

    // Parameters are numbered from 1, as in SQLite.
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, std::int64_t number);

    // Advances to the next row: true when a row is available, false when the
    // statement has finished.
    Result<bool> step();
    // Runs a statement that yields no rows.
    Result<void> run();
    // Makes a kept statement ready to run again. Until then, a statement
    // stopped on a row holds its read transaction open.
    void reset();

    std::string column_text(int column) const;
    std::int64_t column_int64(int column) const;
    bool column_is_null(int column) const;

  private:
    sqlite3* connection() const { return sqlite3_db_handle(statement_.get()); }

    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
};

class Database {
  public:
    // Opens (creating when needed) the database file and switches it to
    // write-ahead logging with full synchronisation, so a committed transaction
    // survives the process being killed at any moment afterwards.
    static Result<Database> open(const std::string& path);

    Result<void> exec(const std::string& sql);
    Result<Statement> prepare(std::string_view sql);
    // Prepares a statement and binds the values to its parameters ?1, ?2 ...
    template <typename... Values>
    Result<Statement> prepare(std::string_view sql, const Values&... values);
    // Prepares, binds and runs a statement that yields no rows.
    template <typename... Values>
    Result<void> run(std::string_view sql, const Values&... values);
    Result<std::int64_t> user_version() { return integer_pragma("PRAGMA user_version"); }
    // Moves with every commit made through another connection to the file.
    // Asked on every poll, so its statement is kept prepared.
    Result<std::int64_t> data_version();
    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(connection_.get()); }
    int changes() const { return sqlite3_changes(connection_.get()); }
    std::string last_error() const { return sqlite3_errmsg(connection_.get()); }

  private:
    explicit Database(sqlite3* connection) : connection_(connection) {}
    Result<std::int64_t> integer_pragma(std::string_view sql);

    std::unique_ptr<sqlite3, ConnectionCloser> connection_;
    // Declared after the connection, so it is finalized before the
    // connection closes.
    std::optional<Statement> data_version_query_;
};

template <typename... Values>
Result<Statement> Database::prepare(std::string_view sql, const Values&... values) {
    auto statement = prepare(sql);
    if (!statement) {
        return statement;
    }
    int index = 0;
    Result<void> bound;
    // Binds left to right and stops at the first failure.
    ((bound = bound ? statement.value().bind(++index, values) : bound), ...);
    if (!bound) {
        return bound.error();
    }
    return statement;
}

template <typename... Values>
Result<void> Database::run(std::string_view sql, const Values&... values) {
    auto statement = prepare(sql, values...);
    if (!statement) {
        return statement.error();
    }
    return statement.value().run();
}

// Holds a write transaction open for its lifetime and rolls it back unless
// commit() succeeded, so an early return on an error never leaves half of a
// change behind.
class Transaction {
  public:
    static Result<Transaction> begin(Database& database);
    Transaction(Transaction&& other) noexcept : database_(other.database_) {
        other.database_ = nullptr;
    }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();

  private:
    explicit Transaction(Database& database) : database_(&database) {}

    Database* database_;
};

}  // namespace vorlane::service::sqlite
