#include "sqlite_storage.hpp"

#include <array>

#include "records.hpp"

namespace vorlane::service {

namespace {

// Each entry moves the schema from version i to version i + 1. Entries are
// never edited once released; a change of layout is a new entry.
constexpr std::array<const char*, 1> kMigrations = {
    R"sql(
    CREATE TABLE accounts (
        id INTEGER PRIMARY KEY,
        user_name TEXT NOT NULL UNIQUE,
        password_hash TEXT NOT NULL,
        slug TEXT NOT NULL UNIQUE,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    );
    CREATE TABLE units (
        id INTEGER PRIMARY KEY,
        account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        name TEXT NOT NULL,
        UNIQUE (account_id, name)
    );
    CREATE TABLE attendance_records (
        id INTEGER PRIMARY KEY,
        account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        record_key TEXT NOT NULL,
        body TEXT NOT NULL,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (account_id, record_key)
    );
    CREATE TABLE call_strips (
        account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        history_key TEXT NOT NULL,
        body TEXT NOT NULL,
        updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
        PRIMARY KEY (account_id, history_key)
    );
    )sql",
};

Result<void> migrate(sqlite::Database& database) {
    auto version = database.user_version();
    if (!version) {
        return version.error();
    }
    const auto known = static_cast<std::int64_t>(kMigrations.size());
    if (version.value() > known) {
        return Error{"database schema version " + std::to_string(version.value()) +
                     " is newer than this service understands (" + std::to_string(known) + ")"};
    }
    for (auto next = version.value(); next < known; ++next) {
        auto transaction = sqlite::Transaction::begin(database);
        if (!transaction) {
            return transaction.error();
        }
        auto applied = database.exec(kMigrations[static_cast<std::size_t>(next)]);
        if (!applied) {
            return applied;
        }
        // PRAGMA takes no bound parameters; the value is our own loop counter.
        auto stamped = database.exec("PRAGMA user_version = " + std::to_string(next + 1));
        if (!stamped) {
            return stamped;
        }
        auto committed = transaction.value().commit();
        if (!committed) {
            return committed;
        }
    }
    return {};
}

Account account_from_row(const sqlite::Statement& row) {
    return Account{row.column_int64(0), row.column_text(1), row.column_text(2), row.column_text(3)};
}

// The first row of a query read by `read`, or nothing when it has no rows.
template <typename Row, typename Reader>
Result<std::optional<Row>> first_row(sqlite::Statement& query, const Reader& read) {
    auto row = query.step();
    if (!row) {
        return row.error();
    }
    if (!row.value()) {
        return std::optional<Row>();
    }
    return std::optional<Row>(read(query));
}

// Every row of a query that `read` turns into a value; rows it answers
// nothing for are left out.
template <typename Row, typename Reader>
Result<std::vector<Row>> all_rows(sqlite::Statement& query, const Reader& read) {
    std::vector<Row> rows;
    for (;;) {
        auto row = query.step();
        if (!row) {
            return row.error();
        }
        if (!row.value()) {
            return rows;
        }
        if (std::optional<Row> value = read(query)) {
            rows.push_back(std::move(*value));
        }
    }
}

}  // namespace

std::int64_t SqliteStorage::schema_version() {
    return static_cast<std::int64_t>(kMigrations.size());
}

Result<std::unique_ptr<SqliteStorage>> SqliteStorage::open(const std::string& path,
                                                           Keeping keeping) {
    auto database = sqlite::Database::open(path);
    if (!database) {
        return database.error();
    }
    auto migrated = migrate(database.value());
    if (!migrated) {
        return Error{path + ": " + migrated.error().message};
    }
    return std::unique_ptr<SqliteStorage>(
        new SqliteStorage(std::move(database).value(), std::move(keeping)));
}

std::string SqliteStorage::now_text() const {
    return utc_text(seconds_since_epoch(keeping_.now()));
}

std::string SqliteStorage::today_text() const {
    return utc_text(local_day_of(keeping_.now()).first_second);
}

Result<std::optional<Account>> SqliteStorage::query_account(std::string_view query_sql,
                                                            std::string_view value) {
    auto query = database_.prepare(query_sql, value);
    if (!query) {
        return query.error();
    }
    return first_row<Account>(query.value(), account_from_row);
}

Result<void> SqliteStorage::forget_if_changed() {
    auto version = database_.data_version();
    if (!version) {
        return version.error();
    }
    const std::int64_t now = seconds_since_epoch(keeping_.now());
    if (version.value() != remembered_.data_version || writes_ != remembered_.writes ||
        !remembered_.day.contains(now)) {
        accounts_by_slug_.clear();
        records_lists_.clear();
        remembered_ = Remembered{version.value(), writes_, local_day_of(keeping_.now())};
    }
    return {};
}

Result<std::optional<Account>> SqliteStorage::find_account_by_user(std::string_view user_name) {
    std::lock_guard lock(mutex_);
    return query_account(
        "SELECT id, user_name, password_hash, slug FROM accounts WHERE user_name = ?1", user_name);
}

Result<std::optional<Account>> SqliteStorage::find_account_by_slug(std::string_view slug) {
    std::lock_guard lock(mutex_);
    if (auto checked = forget_if_changed(); !checked) {
        return checked.error();
    }
    if (const auto known = accounts_by_slug_.find(slug); known != accounts_by_slug_.end()) {
        return std::optional<Account>(known->second);
    }
    auto found = query_account(
        "SELECT id, user_name, password_hash, slug FROM accounts WHERE slug = ?1", slug);
    if (found && found.value()) {
        accounts_by_slug_.emplace(std::string(slug), *found.value());
    }
    return found;
}

Result<Account> SqliteStorage::create_account(std::string_view user_name,
                                              std::string_view password_hash,
                                              std::string_view slug) {
    std::lock_guard lock(mutex_);
    ++writes_;
    auto inserted = database_.run(
        "INSERT INTO accounts (user_name, password_hash, slug) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (user_name) DO NOTHING",
        user_name, password_hash, slug);
    if (!inserted) {
        return inserted.error();
    }
    if (database_.changes() == 0) {
        return Error{"an account with this user name already exists"};
    }
    return Account{database_.last_insert_rowid(), std::string(user_name),
                   std::string(password_hash), std::string(slug)};
}

Result<void> SqliteStorage::set_password_hash(std::int64_t account_id,
                                              std::string_view password_hash) {
    std::lock_guard lock(mutex_);
    ++writes_;
    return database_.run("UPDATE accounts SET password_hash = ?2 WHERE id = ?1", account_id,
                         password_hash);
}

Result<void> SqliteStorage::set_slug(std::int64_t account_id, std::string_view slug) {
    std::lock_guard lock(mutex_);
    ++writes_;
    return database_.run("UPDATE accounts SET slug = ?2 WHERE id = ?1", account_id, slug);
}

Result<bool> SqliteStorage::add_unit(std::int64_t account_id, std::string_view name) {
    std::lock_guard lock(mutex_);
    auto inserted = database_.run(
        "INSERT INTO units (account_id, name) VALUES (?1, ?2) "
        "ON CONFLICT (account_id, name) DO NOTHING",
        account_id, name);
    if (!inserted) {
        return inserted.error();
    }
    return database_.changes() > 0;
}

Result<std::vector<std::string>> SqliteStorage::unit_names(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    auto query =
        database_.prepare("SELECT name FROM units WHERE account_id = ?1 ORDER BY id", account_id);
    if (!query) {
        return query.error();
    }
    return all_rows<std::string>(query.value(), [](const sqlite::Statement& row) {
        return std::optional<std::string>(row.column_text(0));
    });
}

Result<void> SqliteStorage::upsert_records(std::int64_t account_id,
                                           const std::vector<AttendanceRecord>& records) {
    std::lock_guard lock(mutex_);
    ++writes_;
    auto transaction = sqlite::Transaction::begin(database_);
    if (!transaction) {
        return transaction.error();
    }
    for (const auto& record : records) {
        auto stored = database_.run(
            "INSERT INTO attendance_records (account_id, record_key, body, updated_at) "
            "VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (account_id, record_key) DO UPDATE SET body = excluded.body, "
            "updated_at = excluded.updated_at",
            account_id, record.key, dump_json(record.body), now_text());
        if (!stored) {
            return stored;
        }
    }
    return transaction.value().commit();
}

Result<std::vector<AttendanceRecord>> SqliteStorage::records(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    auto query = database_.prepare(
        "SELECT record_key, body FROM attendance_records "
        "WHERE account_id = ?1 AND updated_at >= ?2 ORDER BY id",
        account_id, today_text());
    if (!query) {
        return query.error();
    }
    return all_rows<AttendanceRecord>(query.value(), [](const sqlite::Statement& row) {
        // Bodies were written by dump_json, so a parse failure means the file
        // was damaged from outside; the record is skipped rather than taking
        // the whole list down with it.
        Json body = Json::parse(row.column_text(1), nullptr, false);
        if (body.is_discarded()) {
            return std::optional<AttendanceRecord>();
        }
        return std::optional<AttendanceRecord>(
            AttendanceRecord{row.column_text(0), std::move(body)});
    });
}

Result<std::shared_ptr<const std::string>> SqliteStorage::records_json(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    // Every panel of the account asks for the same list every 2 s, and it
    // changes only when a record arrives: between changes, the text already
    // made is the answer.
    if (auto checked = forget_if_changed(); !checked) {
        return checked.error();
    }
    if (const auto known = records_lists_.find(account_id); known != records_lists_.end()) {
        return known->second;
    }
    auto query = database_.prepare(
        "SELECT body FROM attendance_records WHERE account_id = ?1 AND updated_at >= ?2 "
        "ORDER BY id",
        account_id, utc_text(remembered_.day.first_second));
    if (!query) {
        return query.error();
    }
    std::string list = "[";
    for (;;) {
        auto row = query.value().step();
        if (!row) {
            return row.error();
        }
        if (!row.value()) {
            break;
        }
        append_stored_body(list, query.value().column_text(0));
    }
    list += ']';
    auto text = std::make_shared<const std::string>(std::move(list));
    records_lists_[account_id] = text;
    return text;
}

Result<void> SqliteStorage::remove_records(std::int64_t account_id,
                                           const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    ++writes_;
    auto transaction = sqlite::Transaction::begin(database_);
    if (!transaction) {
        return transaction.error();
    }
    for (const auto& key : keys) {
        auto removed = database_.run(
            "DELETE FROM attendance_records WHERE account_id = ?1 AND record_key = ?2", account_id,
            key);
        if (!removed) {
            return removed;
        }
    }
    return transaction.value().commit();
}

Result<std::optional<Json>> SqliteStorage::strip(std::int64_t account_id,
                                                 std::string_view history_key) {
    std::lock_guard lock(mutex_);
    auto query = database_.prepare(
        "SELECT body FROM call_strips "
        "WHERE account_id = ?1 AND history_key = ?2 AND updated_at >= ?3",
        account_id, history_key, today_text());
    if (!query) {
        return query.error();
    }
    return first_row<Json>(query.value(), [](const sqlite::Statement& row) {
        Json calls = Json::parse(row.column_text(0), nullptr, false);
        return calls.is_discarded() ? Json() : calls;
    });
}

Result<void> SqliteStorage::replace_strip(std::int64_t account_id, std::string_view history_key,
                                          const Json& calls) {
    std::lock_guard lock(mutex_);
    return database_.run(
        "INSERT INTO call_strips (account_id, history_key, body, updated_at) "
        "VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (account_id, history_key) DO UPDATE SET body = excluded.body, "
        "updated_at = excluded.updated_at",
        account_id, history_key, dump_json(calls), now_text());
}

Result<std::size_t> SqliteStorage::remove_expired() {
    std::lock_guard lock(mutex_);
    const std::string first_kept = utc_text(first_second_kept(keeping_, keeping_.now()));
    std::size_t removed = 0;
    {
        auto transaction = sqlite::Transaction::begin(database_);
        if (!transaction) {
            return transaction.error();
        }
        for (const char* table : {"attendance_records", "call_strips"}) {
            // The table name is one of our own two constants, never input.
            auto deleted = database_.run(
                std::string("DELETE FROM ") + table + " WHERE updated_at < ?1", first_kept);
            if (!deleted) {
                return deleted.error();
            }
            removed += static_cast<std::size_t>(database_.changes());
        }
        if (auto committed = transaction.value().commit(); !committed) {
            return committed.error();
        }
    }
    if (removed > 0) {
        ++writes_;
        checkpoint_due_ = true;
    }
    if (checkpoint_due_) {
        // The log still holds the pages as they were before the removal;
        // copying it into the file and cutting it to nothing leaves only the
        // zeroed pages. A reader in another process can hold the checkpoint
        // back ("busy"): it is then tried again at the next run, a minute
        // later, until it is complete.
        auto checkpoint = database_.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!checkpoint) {
            return checkpoint.error();
        }
        auto stepped = checkpoint.value().step();
        if (!stepped) {
            return stepped.error();
        }
        checkpoint_due_ = !stepped.value() || checkpoint.value().column_int64(0) != 0;
    }
    return removed;
}

}  // namespace vorlane::service
