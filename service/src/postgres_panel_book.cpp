#include "postgres_panel_book.hpp"

#include <charconv>
#include <cstdlib>

namespace vorlane::service {

namespace {

// Created when missing rather than through the storage's numbered
// migrations: these tables hold no patient data and nothing else refers to
// them, so a database that lacks them simply gains them. Instances starting
// together may both create them; the advisory lock keeps that orderly.
constexpr const char* kTables = R"sql(
    BEGIN;
    SELECT pg_advisory_xact_lock(7306202603);
    CREATE TABLE IF NOT EXISTS panels (
        id BIGSERIAL PRIMARY KEY,
        account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        address TEXT NOT NULL,
        user_agent TEXT NOT NULL,
        first_poll BIGINT NOT NULL DEFAULT 0,
        last_poll BIGINT NOT NULL DEFAULT 0,
        last_sign_in BIGINT NOT NULL DEFAULT 0,
        silent_since BIGINT NOT NULL DEFAULT 0,
        UNIQUE (account_id, address, user_agent)
    );
    CREATE TABLE IF NOT EXISTS panel_names (
        account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        address TEXT NOT NULL,
        name TEXT NOT NULL,
        PRIMARY KEY (account_id, address)
    );
    CREATE TABLE IF NOT EXISTS opening_hours (
        account_id BIGINT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
        hours TEXT NOT NULL
    );
    COMMIT;
)sql";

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

}  // namespace

Result<std::unique_ptr<PostgresPanelBook>> PostgresPanelBook::open(const std::string& url) {
    auto connection = postgres::connect(url);
    if (!connection) {
        return connection.error();
    }
    if (auto created = postgres::execute(connection.value().get(), kTables); !created) {
        (void)postgres::execute(connection.value().get(), "ROLLBACK");
        return created.error();
    }
    return std::unique_ptr<PostgresPanelBook>(
        new PostgresPanelBook(url, std::move(connection).value()));
}

Result<postgres::Rows> PostgresPanelBook::run(const std::string& sql,
                                              const std::vector<std::string>& parameters) {
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
        auto again = postgres::connect(url_);
        if (!again) {
            return again.error();
        }
        connection_ = std::move(again).value();
    }
    return postgres::execute(connection_.get(), sql, parameters);
}

Result<std::size_t> PostgresPanelBook::changed(const std::string& sql,
                                               const std::vector<std::string>& parameters) {
    auto done = run(sql, parameters);
    if (!done) {
        return done.error();
    }
    return static_cast<std::size_t>(std::strtoull(PQcmdTuples(done.value().get()), nullptr, 10));
}

Result<void> PostgresPanelBook::record(const std::vector<PanelSighting>& sightings) {
    std::lock_guard lock(mutex_);
    if (auto begun = run("BEGIN"); !begun) {
        return begun.error();
    }
    for (const PanelSighting& seen : sightings) {
        auto written =
            run("INSERT INTO panels (account_id, address, user_agent, first_poll, last_poll, "
                "last_sign_in) VALUES ($1, $2, $3, $4, $5, $6) "
                "ON CONFLICT (account_id, address, user_agent) DO UPDATE SET "
                "first_poll = CASE WHEN panels.first_poll = 0 THEN excluded.first_poll "
                "WHEN excluded.first_poll = 0 THEN panels.first_poll "
                "ELSE LEAST(panels.first_poll, excluded.first_poll) END, "
                "last_poll = GREATEST(panels.last_poll, excluded.last_poll), "
                "last_sign_in = GREATEST(panels.last_sign_in, excluded.last_sign_in)",
                {std::to_string(seen.key.account_id), seen.key.address, seen.key.user_agent,
                 std::to_string(seen.first_poll), std::to_string(seen.last_poll),
                 std::to_string(seen.last_sign_in)});
        if (!written) {
            (void)run("ROLLBACK");
            return written.error();
        }
    }
    if (auto committed = run("COMMIT"); !committed) {
        (void)run("ROLLBACK");
        return committed.error();
    }
    return {};
}

Result<std::vector<PanelRow>> PostgresPanelBook::panels() {
    std::lock_guard lock(mutex_);
    auto found =
        run("SELECT p.id, p.account_id, p.address, p.user_agent, a.user_name, "
            "COALESCE(n.name, ''), p.first_poll, p.last_poll, p.last_sign_in, p.silent_since, "
            "COALESCE(h.hours, '') FROM panels p JOIN accounts a ON a.id = p.account_id "
            "LEFT JOIN panel_names n ON n.account_id = p.account_id AND n.address = p.address "
            "LEFT JOIN opening_hours h ON h.account_id = p.account_id "
            "ORDER BY a.user_name, n.name IS NULL, n.name, p.address, p.user_agent");
    if (!found) {
        return found.error();
    }
    PGresult* result = found.value().get();
    std::vector<PanelRow> rows;
    rows.reserve(static_cast<std::size_t>(PQntuples(result)));
    for (int row = 0; row < PQntuples(result); ++row) {
        rows.push_back(PanelRow{
            .id = integer_at(result, row, 0),
            .key = {integer_at(result, row, 1), text_at(result, row, 2), text_at(result, row, 3)},
            .user_name = text_at(result, row, 4),
            .name = text_at(result, row, 5),
            .first_poll = integer_at(result, row, 6),
            .last_poll = integer_at(result, row, 7),
            .last_sign_in = integer_at(result, row, 8),
            .silent_since = integer_at(result, row, 9),
            .hours = text_at(result, row, 10),
        });
    }
    return rows;
}

Result<bool> PostgresPanelBook::mark_silent(std::int64_t panel_id, std::int64_t since) {
    std::lock_guard lock(mutex_);
    auto count =
        since != 0
            ? changed("UPDATE panels SET silent_since = $2 WHERE id = $1 AND silent_since = 0",
                      {std::to_string(panel_id), std::to_string(since)})
            : changed("UPDATE panels SET silent_since = 0 WHERE id = $1 AND silent_since <> 0",
                      {std::to_string(panel_id)});
    if (!count) {
        return count.error();
    }
    return count.value() > 0;
}

Result<std::size_t> PostgresPanelBook::remove_unseen(std::int64_t first_second_kept) {
    std::lock_guard lock(mutex_);
    return changed("DELETE FROM panels WHERE GREATEST(last_poll, last_sign_in) < $1",
                   {std::to_string(first_second_kept)});
}

Result<bool> PostgresPanelBook::name_panel(std::string_view user_name, std::string_view address,
                                           std::string_view name) {
    std::lock_guard lock(mutex_);
    auto count = changed(
        "INSERT INTO panel_names (account_id, address, name) "
        "SELECT id, $2, $3 FROM accounts WHERE user_name = $1 "
        "ON CONFLICT (account_id, address) DO UPDATE SET name = excluded.name",
        {std::string(user_name), std::string(address), std::string(name)});
    if (!count) {
        return count.error();
    }
    return count.value() > 0;
}

Result<bool> PostgresPanelBook::set_hours(std::string_view user_name, std::string_view hours) {
    std::lock_guard lock(mutex_);
    auto count = changed(
        "INSERT INTO opening_hours (account_id, hours) "
        "SELECT id, $2 FROM accounts WHERE user_name = $1 "
        "ON CONFLICT (account_id) DO UPDATE SET hours = excluded.hours",
        {std::string(user_name), std::string(hours)});
    if (!count) {
        return count.error();
    }
    return count.value() > 0;
}

}  // namespace vorlane::service
