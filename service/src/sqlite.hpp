#pragma once

// The thin SQLite connection under the service's tables: RAII over the C API,
// SQLite's own placeholders and types, and BEGIN IMMEDIATE. Every statement
// goes through Statement, so values always travel as bound parameters and
// never as part of the SQL text.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sql_connection.hpp"

namespace vorlane::service::sqlite {

class Statement final : public SqlRow {
  public:
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}

    // Binds the values to the parameters ?1, ?2 ... in order.
    Result<void> bind(SqlValues values);

    // Advances to the next row: true when a row is available, false when the
    // statement has finished.
    Result<bool> step();
    // Makes a kept statement ready to run again. Until then, a statement
    // stopped on a row holds its read transaction open.
    void reset();

    std::string text(int column) const override;
    std::int64_t integer(int column) const override;

  private:
    sqlite3* connection() const { return sqlite3_db_handle(statement_.get()); }

    std::unique_ptr<sqlite3_stmt, FreeWith<sqlite3_finalize>> statement_;
};

class Connection final : public SqlConnection {
  public:
    // Opens (creating when needed) the database file and switches it to
    // write-ahead logging with full synchronisation, so a committed transaction
    // survives the process being killed at any moment afterwards.
    static Result<std::unique_ptr<Connection>> open(const std::string& path);

    // IMMEDIATE takes the write lock at once, so two writers queue on the
    // busy timeout instead of failing halfway through with a lock upgrade
    // error.
    Result<void> begin() override { return exec("BEGIN IMMEDIATE"); }
    // Moves with every commit made through another connection to the file.
    // Asked on every poll, so its statement is kept prepared.
    Result<std::int64_t> data_version();

    SqlDialect dialect() const override { return SqlDialect::sqlite; }
    Result<std::int64_t> run(std::string_view sql, SqlValues values) override;
    Result<void> query(std::string_view sql, SqlValues values, const RowReader& read) override;
    Result<void> exec(const std::string& script) override;

  private:
    explicit Connection(sqlite3* connection) : connection_(connection) {}
    Result<Statement> prepare(std::string_view sql, SqlValues values);

    std::unique_ptr<sqlite3, FreeWith<sqlite3_close_v2>> connection_;
    // Declared after the connection, so it is finalized before the
    // connection closes.
    std::optional<Statement> data_version_query_;
};

}  // namespace vorlane::service::sqlite
