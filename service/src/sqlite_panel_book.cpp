#include "sqlite_panel_book.hpp"

namespace vorlane::service {

namespace {

// Created when missing rather than through the storage's numbered
// migrations: these tables hold no patient data and nothing else refers to
// them, so a database that lacks them simply gains them.
constexpr const char* kTables = R"sql(
    CREATE TABLE IF NOT EXISTS panels (
        id INTEGER PRIMARY KEY,
        account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        address TEXT NOT NULL,
        user_agent TEXT NOT NULL,
        first_poll INTEGER NOT NULL DEFAULT 0,
        last_poll INTEGER NOT NULL DEFAULT 0,
        last_sign_in INTEGER NOT NULL DEFAULT 0,
        silent_since INTEGER NOT NULL DEFAULT 0,
        UNIQUE (account_id, address, user_agent)
    );
    CREATE TABLE IF NOT EXISTS panel_names (
        account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        address TEXT NOT NULL,
        name TEXT NOT NULL,
        PRIMARY KEY (account_id, address)
    );
    CREATE TABLE IF NOT EXISTS opening_hours (
        account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
        hours TEXT NOT NULL
    );
)sql";

}  // namespace

Result<std::unique_ptr<SqlitePanelBook>> SqlitePanelBook::open(const std::string& path) {
    auto database = sqlite::Database::open(path);
    if (!database) {
        return database.error();
    }
    if (auto created = database.value().exec(kTables); !created) {
        return Error{path + ": " + created.error().message};
    }
    return std::unique_ptr<SqlitePanelBook>(new SqlitePanelBook(std::move(database).value()));
}

Result<void> SqlitePanelBook::record(const std::vector<PanelSighting>& sightings) {
    std::lock_guard lock(mutex_);
    auto transaction = sqlite::Transaction::begin(database_);
    if (!transaction) {
        return transaction.error();
    }
    for (const PanelSighting& seen : sightings) {
        auto written = database_.run(
            "INSERT INTO panels (account_id, address, user_agent, first_poll, last_poll, "
            "last_sign_in) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
            "ON CONFLICT (account_id, address, user_agent) DO UPDATE SET "
            "first_poll = CASE WHEN panels.first_poll = 0 THEN excluded.first_poll "
            "WHEN excluded.first_poll = 0 THEN panels.first_poll "
            "ELSE MIN(panels.first_poll, excluded.first_poll) END, "
            "last_poll = MAX(panels.last_poll, excluded.last_poll), "
            "last_sign_in = MAX(panels.last_sign_in, excluded.last_sign_in)",
            seen.key.account_id, seen.key.address, seen.key.user_agent, seen.first_poll,
            seen.last_poll, seen.last_sign_in);
        if (!written) {
            return written;
        }
    }
    return transaction.value().commit();
}

Result<std::vector<PanelRow>> SqlitePanelBook::panels() {
    std::lock_guard lock(mutex_);
    auto query = database_.prepare(
        "SELECT p.id, p.account_id, p.address, p.user_agent, a.user_name, "
        "COALESCE(n.name, ''), p.first_poll, p.last_poll, p.last_sign_in, p.silent_since, "
        "COALESCE(h.hours, '') FROM panels p JOIN accounts a ON a.id = p.account_id "
        "LEFT JOIN panel_names n ON n.account_id = p.account_id AND n.address = p.address "
        "LEFT JOIN opening_hours h ON h.account_id = p.account_id "
        "ORDER BY a.user_name, n.name IS NULL, n.name, p.address, p.user_agent");
    if (!query) {
        return query.error();
    }
    std::vector<PanelRow> rows;
    for (;;) {
        auto step = query.value().step();
        if (!step) {
            return step.error();
        }
        if (!step.value()) {
            return rows;
        }
        const sqlite::Statement& row = query.value();
        rows.push_back(PanelRow{
            .id = row.column_int64(0),
            .key = {row.column_int64(1), row.column_text(2), row.column_text(3)},
            .user_name = row.column_text(4),
            .name = row.column_text(5),
            .first_poll = row.column_int64(6),
            .last_poll = row.column_int64(7),
            .last_sign_in = row.column_int64(8),
            .silent_since = row.column_int64(9),
            .hours = row.column_text(10),
        });
    }
}

Result<bool> SqlitePanelBook::mark_silent(std::int64_t panel_id, std::int64_t since) {
    std::lock_guard lock(mutex_);
    auto changed =
        since != 0 ? database_.run(
                         "UPDATE panels SET silent_since = ?2 WHERE id = ?1 AND silent_since = 0",
                         panel_id, since)
                   : database_.run(
                         "UPDATE panels SET silent_since = 0 WHERE id = ?1 AND "
                         "silent_since <> 0",
                         panel_id);
    if (!changed) {
        return changed.error();
    }
    return database_.changes() > 0;
}

Result<std::size_t> SqlitePanelBook::remove_unseen(std::int64_t first_second_kept) {
    std::lock_guard lock(mutex_);
    // Asked first, so that a minute without anything to drop writes nothing:
    // every commit makes the poll's cache read the database again.
    auto due = database_.prepare(
        "SELECT count(*) FROM panels WHERE MAX(last_poll, last_sign_in) < ?1", first_second_kept);
    if (!due) {
        return due.error();
    }
    auto counted = due.value().step();
    if (!counted) {
        return counted.error();
    }
    if (!counted.value() || due.value().column_int64(0) == 0) {
        return std::size_t{0};
    }
    due.value().reset();
    auto removed = database_.run("DELETE FROM panels WHERE MAX(last_poll, last_sign_in) < ?1",
                                 first_second_kept);
    if (!removed) {
        return removed.error();
    }
    return static_cast<std::size_t>(database_.changes());
}

Result<bool> SqlitePanelBook::name_panel(std::string_view user_name, std::string_view address,
                                         std::string_view name) {
    std::lock_guard lock(mutex_);
    auto written = database_.run(
        "INSERT INTO panel_names (account_id, address, name) "
        "SELECT id, ?2, ?3 FROM accounts WHERE user_name = ?1 "
        "ON CONFLICT (account_id, address) DO UPDATE SET name = excluded.name",
        user_name, address, name);
    if (!written) {
        return written.error();
    }
    return database_.changes() > 0;
}

Result<bool> SqlitePanelBook::set_hours(std::string_view user_name, std::string_view hours) {
    std::lock_guard lock(mutex_);
    auto written = database_.run(
        "INSERT INTO opening_hours (account_id, hours) "
        "SELECT id, ?2 FROM accounts WHERE user_name = ?1 "
        "ON CONFLICT (account_id) DO UPDATE SET hours = excluded.hours",
        user_name, hours);
    if (!written) {
        return written.error();
    }
    return database_.changes() > 0;
}

}  // namespace vorlane::service
