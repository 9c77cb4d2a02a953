#include "sql_storage.hpp"

#include <array>

#include "records.hpp"

namespace vorlane::service {

namespace {

constexpr const char* kAccountColumns = "SELECT id, user_name, password_hash, slug FROM accounts ";

// Each entry moves the schema from version i to version i + 1, spelt in the
// database's own types. Entries are never edited once released; a change of
// layout is a new entry.
constexpr std::array<const char*, 4> kMigrations = {
    R"sql(
    CREATE TABLE accounts (
        id {key},
        user_name TEXT NOT NULL UNIQUE,
        password_hash TEXT NOT NULL,
        slug TEXT NOT NULL UNIQUE,
        created_at {created}
    );
    CREATE TABLE units (
        id {key},
        account_id {integer} NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        name TEXT NOT NULL,
        UNIQUE (account_id, name)
    );
    CREATE TABLE attendance_records (
        id {key},
        account_id {integer} NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        record_key TEXT NOT NULL,
        body TEXT NOT NULL,
        updated_at {moment},
        UNIQUE (account_id, record_key)
    );{moment index}
    CREATE TABLE call_strips (
        account_id {integer} NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        history_key TEXT NOT NULL,
        body TEXT NOT NULL,
        updated_at {moment},
        PRIMARY KEY (account_id, history_key)
    );
    )sql",
    // The panel table, each account's names for its panels' addresses and
    // its opening hours. Releases before this entry created these tables
    // themselves, with exactly this layout, whenever they were missing, so a
    // database that already has them keeps them and their rows.
    R"sql(
    CREATE TABLE IF NOT EXISTS panels (
        id {key},
        account_id {integer} NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        address TEXT NOT NULL,
        user_agent TEXT NOT NULL,
        first_poll {integer} NOT NULL DEFAULT 0,
        last_poll {integer} NOT NULL DEFAULT 0,
        last_sign_in {integer} NOT NULL DEFAULT 0,
        silent_since {integer} NOT NULL DEFAULT 0,
        UNIQUE (account_id, address, user_agent)
    );
    CREATE TABLE IF NOT EXISTS panel_names (
        account_id {integer} NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        address TEXT NOT NULL,
        name TEXT NOT NULL,
        PRIMARY KEY (account_id, address)
    );
    CREATE TABLE IF NOT EXISTS opening_hours (
        account_id {integer} PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
        hours TEXT NOT NULL
    );
    )sql",
    // The addresses (counting groups) each user name signed in from, so
    // that the sign-in throttle still knows a clinic's panels and desks
    // after a restart. Keyed by the name as typed, like the throttle's
    // counts, which are kept for names whether or not they exist.
    R"sql(
    CREATE TABLE sign_in_addresses (
        user_name TEXT NOT NULL,
        address TEXT NOT NULL,
        signed_in_at {moment},
        PRIMARY KEY (user_name, address)
    );
    )sql",
    // Releases before this entry recorded an IPv6 panel by its /64; panels
    // are now recorded by their whole address, so such a row would never be
    // polled again and would raise one false "silent" alert after an
    // upgrade. The panel comes back under its whole address at its next poll.
    R"sql(
    DELETE FROM panels WHERE address LIKE '%/64';
    )sql",
};

}  // namespace

std::int64_t SqlStorage::schema_version() {
    return static_cast<std::int64_t>(kMigrations.size());
}

Result<void> SqlStorage::migrate() {
    auto transaction = TRY(SqlTransaction::begin(connection_));
    const std::int64_t version = TRY(backend_->schema_version());
    const auto known = schema_version();
    if (version > known) {
        return Error{"database schema version " + std::to_string(version) +
                     " is newer than this service understands (" + std::to_string(known) + ")"};
    }
    if (version == known) {
        return transaction.commit();
    }
    for (auto next = version; next < known; ++next) {
        TRY(connection_.exec(
            spelt_in(kMigrations[static_cast<std::size_t>(next)], connection_.dialect())));
    }
    TRY(backend_->stamp_schema(known));
    return transaction.commit();
}

Result<void> SqlStorage::in_transaction(const std::function<Result<void>()>& statements) {
    auto transaction = TRY(SqlTransaction::begin(connection_));
    TRY(statements());
    TRY(backend_->announce());
    return transaction.commit();
}

Result<void> SqlStorage::write(const std::function<Result<void>()>& statements) {
    ++writes_;
    return in_transaction(statements);
}

Result<bool> SqlStorage::forget_if_changed() {
    const bool changed = TRY(backend_->changed_elsewhere());
    const bool keep = backend_->hears_changes();
    const auto now = std::chrono::steady_clock::now();
    const auto longest = backend_->longest_kept();
    if (changed || writes_ != remembered_.writes ||
        (longest && now - remembered_.since > *longest) ||
        !remembered_.day.contains(seconds_since_epoch(keeping_.now()))) {
        accounts_by_slug_.clear();
        records_lists_.clear();
        remembered_ = Remembered{writes_, local_day_of(keeping_.now()), now};
    }
    return keep;
}

Result<std::optional<Account>> SqlStorage::query_account(std::string_view sql,
                                                         std::string_view value) {
    std::optional<Account> found;
    TRY(connection_.query(sql, {value}, [&](const SqlRow& row) {
        found = Account{row.integer(0), row.text(1), row.text(2), row.text(3)};
    }));
    return found;
}

Result<std::optional<Account>> SqlStorage::find_account_by_user(std::string_view user_name) {
    std::lock_guard lock(mutex_);
    return query_account(std::string(kAccountColumns) + "WHERE user_name = ?1", user_name);
}

Result<std::optional<Account>> SqlStorage::find_account_by_slug(std::string_view slug) {
    std::lock_guard lock(mutex_);
    const bool keep = TRY(forget_if_changed());
    if (const auto known = accounts_by_slug_.find(slug); known != accounts_by_slug_.end()) {
        return std::optional<Account>(known->second);
    }
    auto found = query_account(std::string(kAccountColumns) + "WHERE slug = ?1", slug);
    if (keep && found && found.value()) {
        accounts_by_slug_.emplace(std::string(slug), *found.value());
    }
    return found;
}

Result<Account> SqlStorage::create_account(std::string_view user_name,
                                           std::string_view password_hash, std::string_view slug) {
    std::lock_guard lock(mutex_);
    std::optional<std::int64_t> id;
    const auto insert = [&]() -> Result<void> {
        TRY(connection_.query(
            "INSERT INTO accounts (user_name, password_hash, slug) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (user_name) DO NOTHING RETURNING id",
            {user_name, password_hash, slug}, [&](const SqlRow& row) { id = row.integer(0); }));
        if (!id) {
            return Error{"an account with this user name already exists"};
        }
        return {};
    };
    TRY(write(insert));
    return Account{*id, std::string(user_name), std::string(password_hash), std::string(slug)};
}

Result<void> SqlStorage::set_password_hash(std::int64_t account_id,
                                           std::string_view password_hash) {
    std::lock_guard lock(mutex_);
    return write([&]() -> Result<void> {
        TRY(connection_.run("UPDATE accounts SET password_hash = ?2 WHERE id = ?1",
                            {account_id, password_hash}));
        return {};
    });
}

Result<void> SqlStorage::set_slug(std::int64_t account_id, std::string_view slug) {
    std::lock_guard lock(mutex_);
    return write([&]() -> Result<void> {
        TRY(connection_.run("UPDATE accounts SET slug = ?2 WHERE id = ?1", {account_id, slug}));
        return {};
    });
}

Result<bool> SqlStorage::add_unit(std::int64_t account_id, std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto added =
        TRY(connection_.run("INSERT INTO units (account_id, name) VALUES (?1, ?2) "
                            "ON CONFLICT (account_id, name) DO NOTHING",
                            {account_id, name}));
    return added > 0;
}

Result<std::vector<std::string>> SqlStorage::unit_names(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    TRY(connection_.query("SELECT name FROM units WHERE account_id = ?1 ORDER BY id", {account_id},
                          [&](const SqlRow& row) { names.push_back(row.text(0)); }));
    return names;
}

Result<void> SqlStorage::upsert_records(std::int64_t account_id,
                                        const std::vector<AttendanceRecord>& records) {
    std::lock_guard lock(mutex_);
    const Moment stamp = now();
    return write([&]() -> Result<void> {
        for (const auto& record : records) {
            TRY(connection_.run(
                "INSERT INTO attendance_records (account_id, record_key, body, updated_at) "
                "VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT (account_id, record_key) DO UPDATE SET body = excluded.body, "
                "updated_at = excluded.updated_at",
                {account_id, record.key, dump_json(record.body), stamp}));
        }
        return {};
    });
}

Result<std::vector<AttendanceRecord>> SqlStorage::records(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    std::vector<AttendanceRecord> found;
    TRY(
        connection_.query("SELECT record_key, body FROM attendance_records "
                          "WHERE account_id = ?1 AND updated_at >= ?2 ORDER BY id",
                          {account_id, today()}, [&](const SqlRow& row) {
                              // Bodies were written by dump_json, so a parse failure means the
                              // database was damaged from outside; the record is skipped rather
                              // than taking the whole list down with it.
                              Json body = Json::parse(row.text(1), nullptr, false);
                              if (!body.is_discarded()) {
                                  found.push_back(AttendanceRecord{row.text(0), std::move(body)});
                              }
                          }));
    return found;
}

Result<std::shared_ptr<const std::string>> SqlStorage::records_json(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    // Every panel of the account asks for the same list every 2 s, and it
    // changes only when a record arrives: between changes, the text already
    // made is the answer.
    const bool keep = TRY(forget_if_changed());
    if (const auto known = records_lists_.find(account_id); known != records_lists_.end()) {
        return known->second;
    }
    std::string list = "[";
    TRY(connection_.query(
        "SELECT body FROM attendance_records WHERE account_id = ?1 AND updated_at >= ?2 "
        "ORDER BY id",
        {account_id, Moment{remembered_.day.first_second}},
        [&](const SqlRow& row) { append_stored_body(list, row.text(0)); }));
    list += ']';
    auto text = std::make_shared<const std::string>(std::move(list));
    if (keep) {
        records_lists_[account_id] = text;
    }
    return text;
}

Result<void> SqlStorage::remove_records(std::int64_t account_id,
                                        const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    return write([&]() -> Result<void> {
        for (const auto& key : keys) {
            TRY(connection_.run(
                "DELETE FROM attendance_records WHERE account_id = ?1 AND record_key = ?2",
                {account_id, key}));
        }
        return {};
    });
}

Result<std::optional<Json>> SqlStorage::strip(std::int64_t account_id,
                                              std::string_view history_key) {
    std::lock_guard lock(mutex_);
    std::optional<Json> found;
    TRY(
        connection_.query("SELECT body FROM call_strips "
                          "WHERE account_id = ?1 AND history_key = ?2 AND updated_at >= ?3",
                          {account_id, history_key, today()}, [&](const SqlRow& row) {
                              Json calls = Json::parse(row.text(0), nullptr, false);
                              found = calls.is_discarded() ? Json() : std::move(calls);
                          }));
    return found;
}

Result<void> SqlStorage::replace_strip(std::int64_t account_id, std::string_view history_key,
                                       const Json& calls) {
    std::lock_guard lock(mutex_);
    TRY(
        connection_.run("INSERT INTO call_strips (account_id, history_key, body, updated_at) "
                        "VALUES (?1, ?2, ?3, ?4) "
                        "ON CONFLICT (account_id, history_key) DO UPDATE SET body = excluded.body, "
                        "updated_at = excluded.updated_at",
                        {account_id, history_key, dump_json(calls), now()}));
    return {};
}

Result<std::size_t> SqlStorage::remove_expired() {
    std::unique_lock lock(mutex_);
    const Moment first_kept{first_second_kept(keeping_, keeping_.now())};
    std::size_t removed = 0;
    const auto remove = [&]() -> Result<void> {
        for (const char* table : {"attendance_records", "call_strips"}) {
            // The table name is one of our own two constants, never input.
            removed += static_cast<std::size_t>(TRY(connection_.run(
                std::string("DELETE FROM ") + table + " WHERE updated_at < ?1", {first_kept})));
        }
        TRY(connection_.run("DELETE FROM sign_in_addresses WHERE signed_in_at < ?1",
                            {known_since()}));
        return {};
    };
    TRY(in_transaction(remove));
    if (removed > 0) {
        ++writes_;
    }
    TRY(backend_->scrub(removed > 0, lock));
    return removed;
}

Result<bool> SqlStorage::signed_in_from(std::string_view user_name, std::string_view address) {
    std::lock_guard lock(mutex_);
    bool found = false;
    TRY(connection_.query(
        "SELECT 1 FROM sign_in_addresses "
        "WHERE user_name = ?1 AND address = ?2 AND signed_in_at >= ?3",
        {user_name, address, known_since()}, [&](const SqlRow&) { found = true; }));
    return found;
}

Result<void> SqlStorage::remember_sign_in(std::string_view user_name, std::string_view address) {
    std::lock_guard lock(mutex_);
    // One statement on its own: nothing the polls read changes, so it is
    // neither counted as a write nor announced to the other instances.
    TRY(connection_.run(
        "INSERT INTO sign_in_addresses (user_name, address, signed_in_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (user_name, address) DO UPDATE SET signed_in_at = excluded.signed_in_at",
        {user_name, address, now()}));
    return {};
}

}  // namespace vorlane::service
