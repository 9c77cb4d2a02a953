#pragma once

// What the service's SQL tables ask of a database: run a statement, read its
// rows, hold a transaction. Each backend (SQLite, PostgreSQL) answers it with
// a thin connection that knows only its own placeholders, its own types and
// its own way of beginning a transaction; everything the tables mean (the
// statements, the caching, the schema's versions) is written once above it.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "vorlane/result.hpp"

namespace vorlane::service {

// A moment, in whole seconds since the epoch, as a column stores it: SQLite
// keeps UTC text ("2026-03-01 12:00:00"), PostgreSQL an integer. The
// connection writes it in its own form.
struct Moment {
    std::int64_t seconds = 0;
};

// One bound parameter. Statements are written with SQLite's numbered
// placeholders ?1, ?2 ...; a connection whose database spells them otherwise
// rewrites them. Values always travel as parameters, never in the SQL text.
using SqlValue = std::variant<std::int64_t, std::string_view, Moment>;
using SqlValues = std::initializer_list<SqlValue>;

// The current row of a query, columns counted from 0.
class SqlRow {
  public:
    virtual std::int64_t integer(int column) const = 0;
    virtual std::string text(int column) const = 0;

  protected:
    ~SqlRow() = default;
};

using RowReader = std::function<void(const SqlRow&)>;

// The databases the service's tables are kept in.
enum class SqlDialect { sqlite, postgresql };

// `schema` spelt in the dialect's column types: a schema is written once with
// names in braces ({key}, {integer}, {created}, {moment}, {moment index}),
// each of which every dialect spells its own way.
std::string spelt_in(std::string_view schema, SqlDialect dialect);

// Frees a C library's object with `free` when the owning pointer goes.
template <auto free>
struct FreeWith {
    template <typename Object>
    void operator()(Object* object) const {
        free(object);
    }
};

class SqlConnection {
  public:
    virtual ~SqlConnection() = default;

    virtual SqlDialect dialect() const = 0;

    // Runs a statement and answers how many rows it changed.
    virtual Result<std::int64_t> run(std::string_view sql, SqlValues values) = 0;
    // Runs a query and hands each of its rows to `read`, in order.
    virtual Result<void> query(std::string_view sql, SqlValues values, const RowReader& read) = 0;
    // Runs a script of several statements without parameters (a schema).
    virtual Result<void> exec(const std::string& script) = 0;

    // A write transaction: begun so that two writers queue rather than fail
    // halfway, and ended by commit() or rollback().
    virtual Result<void> begin() { return exec("BEGIN"); }
    Result<void> commit() { return exec("COMMIT"); }
    void rollback() { (void)exec("ROLLBACK"); }
};

// Holds a transaction open for its lifetime and rolls it back unless commit()
// succeeded, so that an early return on an error never leaves half of a
// change behind.
class SqlTransaction {
  public:
    static Result<SqlTransaction> begin(SqlConnection& connection) {
        TRY(connection.begin());
        return SqlTransaction(connection);
    }
    SqlTransaction(SqlTransaction&& other) noexcept : connection_(other.connection_) {
        other.connection_ = nullptr;
    }
    SqlTransaction& operator=(SqlTransaction&&) = delete;
    SqlTransaction(const SqlTransaction&) = delete;
    ~SqlTransaction() {
        if (connection_ != nullptr) {
            connection_->rollback();
        }
    }

    Result<void> commit() {
        TRY(connection_->commit());
        connection_ = nullptr;
        return {};
    }

  private:
    explicit SqlTransaction(SqlConnection& connection) : connection_(&connection) {}

    SqlConnection* connection_;
};

}  // namespace vorlane::service
