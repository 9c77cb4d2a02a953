#include "postgres_storage.hpp"

#include <array>
#include <charconv>

#include "records.hpp"

namespace vorlane::service {

namespace {

// Every instance listens on this channel; every write notifies it.
constexpr const char* kChangesChannel = "vorlane_changes";
// Keys of the advisory locks that keep two instances from migrating, or
// rewriting the tables, at the same time. Arbitrary, fixed numbers.
constexpr const char* kMigrationLock = "7306202601";
constexpr const char* kVacuumLock = "7306202602";
// How often a lost listening connection is tried again.
constexpr auto kListenerRetry = std::chrono::seconds(5);
// What is kept in memory is read again after this long even when no
// announcement came: a listening connection the network dropped without a
// word hears nothing, and until keep-alive notices, polls would be answered
// from a list (and a password hash) that no longer holds. One read per
// account every few seconds costs the database little.
constexpr auto kLongestKept = std::chrono::seconds(3);

// Each entry moves the schema from version i to version i + 1. Entries are
// never edited once released; a change of layout is a new entry. Moments are
// whole seconds since the epoch, stamped by the service's own clock.
constexpr std::array<const char*, 1> kMigrations = {
    R"sql(
    CREATE TABLE accounts (
        id BIGSERIAL PRIMARY KEY,
        user_name TEXT NOT NULL UNIQUE,
        password_hash TEXT NOT NULL,
        slug TEXT NOT NULL UNIQUE,
        created_at TIMESTAMPTZ NOT NULL DEFAULT now()
    );
    CREATE TABLE units (
        id BIGSERIAL PRIMARY KEY,
        account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        name TEXT NOT NULL,
        UNIQUE (account_id, name)
    );
    CREATE TABLE attendance_records (
        id BIGSERIAL PRIMARY KEY,
        account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        record_key TEXT NOT NULL,
        body TEXT NOT NULL,
        updated_at BIGINT NOT NULL,
        UNIQUE (account_id, record_key)
    );
    CREATE INDEX attendance_records_updated_at ON attendance_records (updated_at);
    CREATE TABLE call_strips (
        account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        history_key TEXT NOT NULL,
        body TEXT NOT NULL,
        updated_at BIGINT NOT NULL,
        PRIMARY KEY (account_id, history_key)
    );
    )sql",
};

std::string message_of(PGconn* connection) {
    std::string text = connection != nullptr ? PQerrorMessage(connection) : "out of memory";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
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

// PostgreSQL's text cannot hold a NUL character and libpq would cut a
// parameter at the first one, so a name with one would be looked up as a
// shorter name. No stored name or slug has one.
bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

Result<void> migrate(PGconn* connection) {
    auto begun = postgres::execute(connection, "BEGIN");
    if (!begun) {
        return begun.error();
    }
    // Ends the transaction unless it was committed, also on an early return.
    struct Rollback {
        PGconn* connection;
        bool done = false;
        ~Rollback() {
            if (!done) {
                (void)postgres::execute(connection, "ROLLBACK");
            }
        }
    } rollback{connection};
    for (const std::string& statement :
         {std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")",
          std::string("CREATE TABLE IF NOT EXISTS vorlane_schema (version INTEGER NOT NULL)")}) {
        if (auto done = postgres::execute(connection, statement); !done) {
            return done.error();
        }
    }
    auto found = postgres::execute(connection, "SELECT version FROM vorlane_schema");
    if (!found) {
        return found.error();
    }
    const bool stamped = PQntuples(found.value().get()) > 0;
    const std::int64_t version = stamped ? integer_at(found.value().get(), 0, 0) : 0;
    const auto known = static_cast<std::int64_t>(kMigrations.size());
    if (version > known) {
        return Error{"database schema version " + std::to_string(version) +
                     " is newer than this service understands (" + std::to_string(known) + ")"};
    }
    for (auto next = version; next < known; ++next) {
        if (auto applied =
                postgres::execute(connection, kMigrations[static_cast<std::size_t>(next)]);
            !applied) {
            return applied.error();
        }
    }
    const std::string stamp = stamped ? "UPDATE vorlane_schema SET version = $1"
                                      : "INSERT INTO vorlane_schema (version) VALUES ($1)";
    if (auto written = postgres::execute(connection, stamp, {std::to_string(known)}); !written) {
        return written.error();
    }
    auto committed = postgres::execute(connection, "COMMIT");
    if (!committed) {
        return committed.error();
    }
    rollback.done = true;
    return {};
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

}  // namespace

namespace postgres {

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

}  // namespace postgres

namespace {

Result<postgres::Connection> listen(const std::string& url) {
    auto listener = postgres::connect(url);
    if (!listener) {
        return listener.error();
    }
    auto listening =
        postgres::execute(listener.value().get(), std::string("LISTEN ") + kChangesChannel);
    if (!listening) {
        return listening.error();
    }
    return listener;
}

}  // namespace

namespace postgres {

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
    // (the migrations).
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

}  // namespace postgres

std::int64_t PostgresStorage::schema_version() {
    return static_cast<std::int64_t>(kMigrations.size());
}

Result<std::unique_ptr<PostgresStorage>> PostgresStorage::open(const std::string& url,
                                                               Keeping keeping) {
    auto connection = postgres::connect(url);
    if (!connection) {
        return connection.error();
    }
    if (auto migrated = migrate(connection.value().get()); !migrated) {
        return migrated.error();
    }
    auto listener = listen(url);
    if (!listener) {
        return listener.error();
    }
    return std::unique_ptr<PostgresStorage>(new PostgresStorage(
        url, std::move(connection).value(), std::move(listener).value(), std::move(keeping)));
}

Result<postgres::Rows> PostgresStorage::run(const std::string& sql,
                                            const std::vector<std::string>& parameters) {
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
        // The server restarted, or this instance lost its way to it: one new
        // attempt per request, bounded by the connect timeout.
        PQreset(connection_.get());
        if (PQstatus(connection_.get()) != CONNECTION_OK) {
            return Error{"cannot connect to PostgreSQL: " + message_of(connection_.get())};
        }
    }
    return postgres::execute(connection_.get(), sql, parameters);
}

template <typename Statements>
Result<void> PostgresStorage::write(const Statements& statements) {
    ++writes_;
    if (auto begun = run("BEGIN"); !begun) {
        return begun.error();
    }
    auto written = statements();
    if (written) {
        // Delivered to the listeners when, and only if, the transaction
        // commits.
        auto notified = run(std::string("NOTIFY ") + kChangesChannel);
        if (notified) {
            if (auto committed = run("COMMIT"); committed) {
                return {};
            } else {
                written = committed.error();
            }
        } else {
            written = notified.error();
        }
    }
    (void)run("ROLLBACK");
    return written;
}

bool PostgresStorage::heard_of_changes() {
    PGconn* listener = listener_.get();
    if (listener != nullptr && PQstatus(listener) == CONNECTION_OK &&
        PQconsumeInput(listener) == 1) {
        bool heard = false;
        while (PGnotify* notice = PQnotifies(listener)) {
            PQfreemem(notice);
            heard = true;
        }
        return heard;
    }
    // Announcements may have been missed while the connection was down: a
    // new listener starts from nothing known.
    listener_.reset();
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_listener_attempt_) {
        next_listener_attempt_ = now + kListenerRetry;
        if (auto renewed = listen(url_); renewed) {
            listener_ = std::move(renewed).value();
        }
    }
    return true;
}

bool PostgresStorage::forget_if_changed() {
    const bool heard = heard_of_changes();
    const bool listening = listener_ != nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (heard || writes_ != remembered_.writes || now - remembered_.since > kLongestKept ||
        !remembered_.day.contains(seconds_since_epoch(keeping_.now()))) {
        accounts_by_slug_.clear();
        records_lists_.clear();
        remembered_ = Remembered{writes_, local_day_of(keeping_.now()), now};
    }
    return listening;
}

Result<std::optional<Account>> PostgresStorage::query_account(const std::string& sql,
                                                              std::string_view value) {
    if (holds_nul(value)) {
        return std::optional<Account>();
    }
    auto rows = run(sql, {std::string(value)});
    if (!rows) {
        return rows.error();
    }
    PGresult* found = rows.value().get();
    if (PQntuples(found) == 0) {
        return std::optional<Account>();
    }
    return std::optional<Account>(Account{integer_at(found, 0, 0), text_at(found, 0, 1),
                                          text_at(found, 0, 2), text_at(found, 0, 3)});
}

Result<std::optional<Account>> PostgresStorage::find_account_by_user(std::string_view user_name) {
    std::lock_guard lock(mutex_);
    return query_account(
        "SELECT id, user_name, password_hash, slug FROM accounts WHERE user_name = $1", user_name);
}

Result<std::optional<Account>> PostgresStorage::find_account_by_slug(std::string_view slug) {
    std::lock_guard lock(mutex_);
    const bool keep = forget_if_changed();
    if (const auto known = accounts_by_slug_.find(slug); known != accounts_by_slug_.end()) {
        return std::optional<Account>(known->second);
    }
    auto found = query_account(
        "SELECT id, user_name, password_hash, slug FROM accounts WHERE slug = $1", slug);
    if (keep && found && found.value()) {
        accounts_by_slug_.emplace(std::string(slug), *found.value());
    }
    return found;
}

Result<Account> PostgresStorage::create_account(std::string_view user_name,
                                                std::string_view password_hash,
                                                std::string_view slug) {
    std::lock_guard lock(mutex_);
    std::int64_t id = 0;
    auto written = write([&]() -> Result<void> {
        auto inserted =
            run("INSERT INTO accounts (user_name, password_hash, slug) VALUES ($1, $2, $3) "
                "ON CONFLICT (user_name) DO NOTHING RETURNING id",
                {std::string(user_name), std::string(password_hash), std::string(slug)});
        if (!inserted) {
            return inserted.error();
        }
        if (PQntuples(inserted.value().get()) == 0) {
            return Error{"an account with this user name already exists"};
        }
        id = integer_at(inserted.value().get(), 0, 0);
        return {};
    });
    if (!written) {
        return written.error();
    }
    return Account{id, std::string(user_name), std::string(password_hash), std::string(slug)};
}

Result<void> PostgresStorage::set_password_hash(std::int64_t account_id,
                                                std::string_view password_hash) {
    std::lock_guard lock(mutex_);
    return write([&]() -> Result<void> {
        auto updated = run("UPDATE accounts SET password_hash = $2 WHERE id = $1",
                           {std::to_string(account_id), std::string(password_hash)});
        return updated ? Result<void>() : Result<void>(updated.error());
    });
}

Result<void> PostgresStorage::set_slug(std::int64_t account_id, std::string_view slug) {
    std::lock_guard lock(mutex_);
    return write([&]() -> Result<void> {
        auto updated = run("UPDATE accounts SET slug = $2 WHERE id = $1",
                           {std::to_string(account_id), std::string(slug)});
        return updated ? Result<void>() : Result<void>(updated.error());
    });
}

Result<bool> PostgresStorage::add_unit(std::int64_t account_id, std::string_view name) {
    std::lock_guard lock(mutex_);
    auto inserted =
        run("INSERT INTO units (account_id, name) VALUES ($1, $2) "
            "ON CONFLICT (account_id, name) DO NOTHING",
            {std::to_string(account_id), std::string(name)});
    if (!inserted) {
        return inserted.error();
    }
    return std::string_view(PQcmdTuples(inserted.value().get())) != "0";
}

Result<std::vector<std::string>> PostgresStorage::unit_names(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    auto rows = run("SELECT name FROM units WHERE account_id = $1 ORDER BY id",
                    {std::to_string(account_id)});
    if (!rows) {
        return rows.error();
    }
    const int count = PQntuples(rows.value().get());
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
        names.push_back(text_at(rows.value().get(), row, 0));
    }
    return names;
}

Result<void> PostgresStorage::upsert_records(std::int64_t account_id,
                                             const std::vector<AttendanceRecord>& records) {
    std::lock_guard lock(mutex_);
    const std::string account = std::to_string(account_id);
    const std::string now = std::to_string(seconds_since_epoch(keeping_.now()));
    return write([&]() -> Result<void> {
        for (const auto& record : records) {
            auto stored =
                run("INSERT INTO attendance_records (account_id, record_key, body, updated_at) "
                    "VALUES ($1, $2, $3, $4) "
                    "ON CONFLICT (account_id, record_key) DO UPDATE SET body = excluded.body, "
                    "updated_at = excluded.updated_at",
                    {account, record.key, dump_json(record.body), now});
            if (!stored) {
                return stored.error();
            }
        }
        return {};
    });
}

Result<std::vector<AttendanceRecord>> PostgresStorage::records(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    auto rows = run(
        "SELECT record_key, body FROM attendance_records "
        "WHERE account_id = $1 AND updated_at >= $2 ORDER BY id",
        {std::to_string(account_id), std::to_string(local_day_of(keeping_.now()).first_second)});
    if (!rows) {
        return rows.error();
    }
    std::vector<AttendanceRecord> found;
    for (int row = 0; row < PQntuples(rows.value().get()); ++row) {
        Json body = Json::parse(text_at(rows.value().get(), row, 1), nullptr, false);
        if (!body.is_discarded()) {
            found.push_back(AttendanceRecord{text_at(rows.value().get(), row, 0), std::move(body)});
        }
    }
    return found;
}

Result<std::shared_ptr<const std::string>> PostgresStorage::records_json(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    const bool keep = forget_if_changed();
    if (const auto known = records_lists_.find(account_id); known != records_lists_.end()) {
        return known->second;
    }
    auto rows =
        run("SELECT body FROM attendance_records WHERE account_id = $1 AND updated_at >= $2 "
            "ORDER BY id",
            {std::to_string(account_id), std::to_string(remembered_.day.first_second)});
    if (!rows) {
        return rows.error();
    }
    std::string list = "[";
    for (int row = 0; row < PQntuples(rows.value().get()); ++row) {
        append_stored_body(list, text_at(rows.value().get(), row, 0));
    }
    list += ']';
    auto text = std::make_shared<const std::string>(std::move(list));
    if (keep) {
        records_lists_[account_id] = text;
    }
    return text;
}

Result<void> PostgresStorage::remove_records(std::int64_t account_id,
                                             const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    return write([&]() -> Result<void> {
        for (const auto& key : keys) {
            auto removed =
                run("DELETE FROM attendance_records WHERE account_id = $1 AND record_key = $2",
                    {std::to_string(account_id), key});
            if (!removed) {
                return removed.error();
            }
        }
        return {};
    });
}

Result<std::optional<Json>> PostgresStorage::strip(std::int64_t account_id,
                                                   std::string_view history_key) {
    std::lock_guard lock(mutex_);
    if (holds_nul(history_key)) {
        return std::optional<Json>();
    }
    auto rows =
        run("SELECT body FROM call_strips "
            "WHERE account_id = $1 AND history_key = $2 AND updated_at >= $3",
            {std::to_string(account_id), std::string(history_key),
             std::to_string(local_day_of(keeping_.now()).first_second)});
    if (!rows) {
        return rows.error();
    }
    if (PQntuples(rows.value().get()) == 0) {
        return std::optional<Json>();
    }
    Json calls = Json::parse(text_at(rows.value().get(), 0, 0), nullptr, false);
    return std::optional<Json>(calls.is_discarded() ? Json() : calls);
}

Result<void> PostgresStorage::replace_strip(std::int64_t account_id, std::string_view history_key,
                                            const Json& calls) {
    std::lock_guard lock(mutex_);
    auto stored =
        run("INSERT INTO call_strips (account_id, history_key, body, updated_at) "
            "VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (account_id, history_key) DO UPDATE SET body = excluded.body, "
            "updated_at = excluded.updated_at",
            {std::to_string(account_id), std::string(history_key), dump_json(calls),
             std::to_string(seconds_since_epoch(keeping_.now()))});
    return stored ? Result<void>() : Result<void>(stored.error());
}

Result<std::size_t> PostgresStorage::remove_expired() {
    std::size_t removed = 0;
    {
        std::lock_guard lock(mutex_);
        const std::string first_kept = std::to_string(first_second_kept(keeping_, keeping_.now()));
        auto deleted = write([&]() -> Result<void> {
            for (const char* table : {"attendance_records", "call_strips"}) {
                // The table name is one of our own two constants, never input.
                auto gone = run(std::string("DELETE FROM ") + table + " WHERE updated_at < $1",
                                {first_kept});
                if (!gone) {
                    return gone.error();
                }
                removed += static_cast<std::size_t>(
                    std::stoull(std::string("0") + PQcmdTuples(gone.value().get())));
            }
            return {};
        });
        if (!deleted) {
            return deleted.error();
        }
    }
    if (removed > 0) {
        rewrite_due_ = true;
    }
    if (!rewrite_due_) {
        return removed;
    }
    // The deleted rows stay in the tables' files until they are rewritten.
    // The rewrite holds the table's exclusive lock, so it runs on a
    // connection of its own and outside this storage's mutex: the requests
    // of this instance go on meanwhile. It waits at most a moment for the
    // lock (a long read elsewhere makes it give up until the next run rather
    // than queue every other instance's reads behind it) and is cut off if
    // it runs long; a rewrite that did not happen is tried again at the next
    // run.
    auto vacuum = postgres::connect(url_);
    if (!vacuum) {
        return vacuum.error();
    }
    PGconn* connection = vacuum.value().get();
    for (const char* setting : {"SET lock_timeout = '1s'", "SET statement_timeout = '30s'"}) {
        if (auto set = postgres::execute(connection, setting); !set) {
            return set.error();
        }
    }
    auto locked = postgres::execute(
        connection, std::string("SELECT pg_try_advisory_lock(") + kVacuumLock + ")");
    if (!locked) {
        return locked.error();
    }
    if (text_at(locked.value().get(), 0, 0) != "t") {
        // Another instance is rewriting the tables right now.
        return removed;
    }
    // The advisory lock ends with the connection.
    for (const char* table : {"attendance_records", "call_strips"}) {
        if (auto rewritten = postgres::execute(connection, std::string("VACUUM FULL ") + table);
            !rewritten) {
            return rewritten.error();
        }
    }
    rewrite_due_ = false;
    return removed;
}

}  // namespace vorlane::service
