#pragma once

// The thin PostgreSQL connection under the service's tables, and the few
// libpq helpers everything that talks to PostgreSQL shares.

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "sql_connection.hpp"

namespace vorlane::service::postgres {

using Connection = std::unique_ptr<PGconn, FreeWith<PQfinish>>;
using Rows = std::unique_ptr<PGresult, FreeWith<PQclear>>;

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

// The value at a row and column of a result, as text or as a whole number.
std::string text_at(PGresult* rows, int row, int column);
std::int64_t integer_at(PGresult* rows, int row, int column);

// A connection to the service's database that connects again, once per
// statement, when the server went away (it restarted, or this instance lost
// its way to it), bounded by the connect timeout.
class SqlLink final : public SqlConnection {
  public:
    static Result<std::unique_ptr<SqlLink>> open(const std::string& url);

    SqlDialect dialect() const override { return SqlDialect::postgresql; }
    Result<std::int64_t> run(std::string_view sql, SqlValues values) override;
    // PostgreSQL's text cannot hold a NUL character, so no row matches a
    // text parameter that holds one: such a SELECT answers no rows.
    Result<void> query(std::string_view sql, SqlValues values, const RowReader& read) override;
    Result<void> exec(const std::string& script) override;

    const std::string& url() const { return url_; }

  private:
    SqlLink(std::string url, Connection connection)
        : url_(std::move(url)), connection_(std::move(connection)) {}

    Result<Rows> statement(std::string_view sql, SqlValues values);

    std::string url_;
    Connection connection_;
};

}  // namespace vorlane::service::postgres
