#include "postgres.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

namespace vorlane::service::postgres {

namespace {

std::string message_of(PGconn* connection) {
    std::string text = connection != nullptr ? PQerrorMessage(connection) : "out of memory";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// PostgreSQL's text cannot hold a NUL character and libpq would cut a
// parameter at the first one, so a name with one would be looked up as a
// shorter name. No stored name or slug has one.
bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The password of a connection string, in either of libpq's forms: a URL's
// user information ("postgresql://user:secret@host/db") or a keyword
// ("password=secret"). Empty when it holds none.
std::vector<std::string> passwords_in(const std::string& url) {
    std::vector<std::string> found;
    const auto scheme = url.find("://");
    if (scheme != std::string::npos) {
        const auto start = scheme + 3;
        const auto at = url.find('@', start);
        const auto colon = url.find(':', start);
        if (at != std::string::npos && colon != std::string::npos && colon < at) {
            found.push_back(url.substr(colon + 1, at - colon - 1));
        }
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    PQfreemem(error);
    if (options != nullptr) {
        for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
            if (std::string_view(option->keyword) == "password" && option->val != nullptr) {
                found.emplace_back(option->val);
            }
        }
        PQconninfoFree(options);
    }
    return found;
}

// The statement with SQLite's placeholders ?1, ?2 ... spelt as PostgreSQL's
// $1, $2 ...; the service's statements hold no other question mark.
std::string with_dollar_placeholders(std::string_view sql) {
    std::string spelt(sql);
    for (std::size_t at = 0; at + 1 < spelt.size(); ++at) {
        if (spelt[at] == '?' && spelt[at + 1] >= '0' && spelt[at + 1] <= '9') {
            spelt[at] = '$';
        }
    }
    return spelt;
}

// The values as the text parameters libpq takes; moments are stored as
// whole seconds.
std::vector<std::string> texts_of(SqlValues values) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const SqlValue& value : values) {
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            texts.push_back(std::to_string(*number));
        } else if (const auto* moment = std::get_if<Moment>(&value)) {
            texts.push_back(std::to_string(moment->seconds));
        } else {
            texts.emplace_back(std::get<std::string_view>(value));
        }
    }
    return texts;
}

class ResultRow final : public SqlRow {
  public:
    ResultRow(PGresult* rows, int row) : rows_(rows), row_(row) {}
    std::int64_t integer(int column) const override { return integer_at(rows_, row_, column); }
    std::string text(int column) const override { return text_at(rows_, row_, column); }

  private:
    PGresult* rows_;
    int row_;
};

}  // namespace

std::string without_password(std::string text, const std::string& url) {
    for (const std::string& password : passwords_in(url)) {
        if (password.empty()) {
            continue;
        }
        for (auto found = text.find(password); found != std::string::npos;
             found = text.find(password, found + 3)) {
            text.replace(found, password.size(), "***");
        }
    }
    return text;
}

Result<Connection> connect(const std::string& url) {
    // Later keywords would override the URL's own; these come first, so the
    // URL can still set them.
    // TCP keep-alive finds a connection the network dropped silently (a
    // firewall's idle timeout, a failed-over server) within about a minute,
    // where the listening connection would otherwise wait for notices
    // forever.
    const std::array<const char*, 9> keys = {
        "connect_timeout",  "client_encoding", "application_name",
        "keepalives",       "keepalives_idle", "keepalives_interval",
        "keepalives_count", "dbname",          nullptr};
    const std::array<const char*, 9> values = {"5",  "UTF8", "vorlane-service", "1",    "30",
                                               "10", "3",    url.c_str(),       nullptr};
    Connection connection(PQconnectdbParams(keys.data(), values.data(), 1));
    if (!connection || PQstatus(connection.get()) != CONNECTION_OK) {
        // libpq repeats a malformed connection string in its message, a
        // password included; the message goes to logs and terminals.
        return Error{"cannot connect to PostgreSQL: " +
                     without_password(message_of(connection.get()), url)};
    }
    // The server's notices ("relation already exists, skipping") are not
    // for the service's log.
    PQsetNoticeProcessor(
        connection.get(), [](void*, const char*) {}, nullptr);
    return connection;
}

Result<Rows> execute(PGconn* connection, const std::string& sql,
                     const std::vector<std::string>& parameters) {
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const auto& parameter : parameters) {
        if (holds_nul(parameter)) {
            return Error{"database: a text with a NUL character"};
        }
        values.push_back(parameter.c_str());
    }
    // Without parameters, PQexec also runs a script of several statements
    // (the schema).
    Rows rows(parameters.empty()
                  ? PQexec(connection, sql.c_str())
                  : PQexecParams(connection, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0));
    const auto status = rows ? PQresultStatus(rows.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::string reason = rows ? PQresultErrorMessage(rows.get()) : message_of(connection);
        while (!reason.empty() && reason.back() == '\n') {
            reason.pop_back();
        }
        return Error{"database: " + reason};
    }
    return rows;
}

std::int64_t integer_at(PGresult* rows, int row, int column) {
    std::int64_t value = 0;
    const char* text = PQgetvalue(rows, row, column);
    std::from_chars(text, text + PQgetlength(rows, row, column), value);
    return value;
}

std::string text_at(PGresult* rows, int row, int column) {
    return {PQgetvalue(rows, row, column),
            static_cast<std::size_t>(PQgetlength(rows, row, column))};
}

Result<std::unique_ptr<SqlLink>> SqlLink::open(const std::string& url) {
    auto connection = TRY(connect(url));
    return std::unique_ptr<SqlLink>(new SqlLink(url, std::move(connection)));
}

Result<Rows> SqlLink::statement(std::string_view sql, SqlValues values) {
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
        PQreset(connection_.get());
        if (PQstatus(connection_.get()) != CONNECTION_OK) {
            return Error{"cannot connect to PostgreSQL: " +
                         without_password(message_of(connection_.get()), url_)};
        }
    }
    return execute(connection_.get(), with_dollar_placeholders(sql), texts_of(values));
}

Result<std::int64_t> SqlLink::run(std::string_view sql, SqlValues values) {
    auto done = TRY(statement(sql, values));
    return static_cast<std::int64_t>(std::strtoll(PQcmdTuples(done.get()), nullptr, 10));
}

Result<void> SqlLink::query(std::string_view sql, SqlValues values, const RowReader& read) {
    // A write that returns rows still refuses such a text, as run() does.
    for (const SqlValue& value : values) {
        const auto* text = std::get_if<std::string_view>(&value);
        if (sql.starts_with("SELECT") && text != nullptr && holds_nul(*text)) {
            return {};
        }
    }
    auto rows = TRY(statement(sql, values));
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        read(ResultRow(rows.get(), row));
    }
    return {};
}

Result<void> SqlLink::exec(const std::string& script) {
    TRY(statement(script, {}));
    return {};
}

}  // namespace vorlane::service::postgres
