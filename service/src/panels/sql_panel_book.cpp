/*
 * Merges batches of sightings into one row per account, address and user agent, and joins in the
 * names and opening hours kept in tables of their own. The public methods share one connection, so
 * each holds the mutex from start to end. Recording alone opens a transaction: it writes the
 * sightings one by one, trims the accounts it touched, then commits. A database error ends the
 * method as its result, except a refused sighting, which is reported beside the rest.
 */
#include "panels/sql_panel_book.hpp"

#include <set>

namespace vorlane::service {

// On a known key, first_poll keeps the smallest value that is not 0 and the two last_ columns the
// largest, so batches may arrive in any order. A row with first_poll 0 and last_sign_in 500 that
// meets polls 700 to 720 without a sign-in (0) ends with 700, 720 and 500. silent_since is left
// alone.
Result<void> SqlPanelBook::write(const PanelSighting& seen) {
    // A first poll of 0 means the batch held none.
    TRY(connection_->run(
        "INSERT INTO panels (account_id, address, user_agent, first_poll, last_poll, "
        "last_sign_in) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT (account_id, address, user_agent) DO UPDATE SET "
        "first_poll = CASE WHEN panels.first_poll = 0 THEN excluded.first_poll "
        "WHEN excluded.first_poll = 0 THEN panels.first_poll "
        "WHEN excluded.first_poll < panels.first_poll THEN excluded.first_poll "
        "ELSE panels.first_poll END, "
        "last_poll = CASE WHEN excluded.last_poll > panels.last_poll "
        "THEN excluded.last_poll ELSE panels.last_poll END, "
        "last_sign_in = CASE WHEN excluded.last_sign_in > panels.last_sign_in "
        "THEN excluded.last_sign_in ELSE panels.last_sign_in END",
        {seen.key.account_id, seen.key.address, seen.key.user_agent, seen.first_poll,
         seen.last_poll, seen.last_sign_in}));
    return {};
}

// A row counts as seen at the later of its last poll and last sign-in; among equal times the
// higher id stays. Were the cap 2, rows seen at 100, 300 and 200 would lose the one at 100.
Result<std::size_t> SqlPanelBook::trim(std::int64_t account_id) {
    const auto dropped = TRY(connection_->run(
        "DELETE FROM panels WHERE account_id = ?1 AND id NOT IN (SELECT id FROM panels "
        "WHERE account_id = ?1 ORDER BY CASE WHEN last_poll > last_sign_in THEN last_poll "
        "ELSE last_sign_in END DESC, id DESC LIMIT ?2)",
        {account_id, static_cast<std::int64_t>(kMostPanelsPerAccount)}));
    return static_cast<std::size_t>(dropped);
}

Result<RecordedSightings> SqlPanelBook::record(const std::vector<PanelSighting>& sightings) {
    std::lock_guard lock(mutex_);
    RecordedSightings recorded;
    // A set, so an account with many sightings is trimmed once, and one whose sightings were all
    // refused not at all.
    std::set<std::int64_t> accounts;
    auto transaction = TRY(SqlTransaction::begin(*connection_));
    for (const PanelSighting& seen : sightings) {
        // Each sighting behind a savepoint of its own: PostgreSQL refuses
        // every later statement of a transaction in which one failed, so
        // without it a single row the database will not take would hold back
        // the whole batch, and every batch after it, for ever.
        TRY(connection_->exec("SAVEPOINT sighting"));
        if (auto written = write(seen); !written) {
            TRY(connection_->exec("ROLLBACK TO SAVEPOINT sighting"));
            recorded.refused.push_back(written.error().message);
        } else {
            accounts.insert(seen.key.account_id);
        }
        // Needed after a rollback too: ROLLBACK TO undoes the work but leaves the savepoint open.
        TRY(connection_->exec("RELEASE SAVEPOINT sighting"));
    }
    for (const std::int64_t account_id : accounts) {
        if (const std::size_t dropped = TRY(trim(account_id)); dropped > 0) {
            recorded.trimmed.emplace_back(account_id, dropped);
        }
    }
    TRY(transaction.commit());
    return recorded;
}

Result<std::vector<PanelRow>> SqlPanelBook::panels() {
    std::lock_guard lock(mutex_);
    std::vector<PanelRow> rows;
    // A name belongs to account and address, so panels that differ only in user agent share it.
    // `n.name IS NULL` sorts unnamed panels last within a user name, whatever the database's own
    // order for NULL. The callback reads columns by position, so it and the SELECT list must
    // change together.
    TRY(connection_->query(
        "SELECT p.id, p.account_id, p.address, p.user_agent, a.user_name, "
        "COALESCE(n.name, ''), p.first_poll, p.last_poll, p.last_sign_in, p.silent_since, "
        "COALESCE(h.hours, '') FROM panels p JOIN accounts a ON a.id = p.account_id "
        "LEFT JOIN panel_names n ON n.account_id = p.account_id AND n.address = p.address "
        "LEFT JOIN opening_hours h ON h.account_id = p.account_id "
        "ORDER BY a.user_name, n.name IS NULL, n.name, p.address, p.user_agent",
        {}, [&](const SqlRow& row) {
            rows.push_back(PanelRow{
                .id = row.integer(0),
                .key = {row.integer(1), row.text(2), row.text(3)},
                .user_name = row.text(4),
                .name = row.text(5),
                .first_poll = row.integer(6),
                .last_poll = row.integer(7),
                .last_sign_in = row.integer(8),
                .silent_since = row.integer(9),
                .hours = row.text(10),
            });
        }));
    return rows;
}

// Answers true only when the state changed: marking with 900 and then with 960 gives true, then
// false, and 900 stays. A since of 0 clears the mark.
Result<bool> SqlPanelBook::mark_silent(std::int64_t panel_id, std::int64_t since) {
    std::lock_guard lock(mutex_);
    const auto changed =
        since != 0 ? TRY(connection_->run(
                         "UPDATE panels SET silent_since = ?2 WHERE id = ?1 AND silent_since = 0",
                         {panel_id, since}))
                   : TRY(connection_->run(
                         "UPDATE panels SET silent_since = 0 WHERE id = ?1 AND silent_since <> 0",
                         {panel_id}));
    return changed > 0;
}

// Both times must lie before the limit: with 1000, a row last polled at 400 but signed in at 1000
// stays.
Result<std::size_t> SqlPanelBook::remove_unseen(std::int64_t first_second_kept) {
    std::lock_guard lock(mutex_);
    // Asked first, so that a minute without anything to drop writes nothing:
    // with SQLite, every commit makes the poll's cache read the database
    // again.
    std::int64_t due = 0;
    TRY(connection_->query("SELECT count(*) FROM panels WHERE last_poll < ?1 AND last_sign_in < ?1",
                           {first_second_kept}, [&](const SqlRow& row) { due = row.integer(0); }));
    if (due == 0) {
        return std::size_t{0};
    }
    return static_cast<std::size_t>(TRY(connection_->run(
        "DELETE FROM panels WHERE last_poll < ?1 AND last_sign_in < ?1", {first_second_kept})));
}

// An unknown user name selects no account, so nothing is inserted and the answer is false. The
// address is not looked up among the recorded panels.
Result<bool> SqlPanelBook::name_panel(std::string_view user_name, std::string_view address,
                                      std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto written =
        TRY(connection_->run("INSERT INTO panel_names (account_id, address, name) "
                             "SELECT id, ?2, ?3 FROM accounts WHERE user_name = ?1 "
                             "ON CONFLICT (account_id, address) DO UPDATE SET name = excluded.name",
                             {user_name, address, name}));
    return written > 0;
}

// One row per account, replaced on conflict; the text is stored as given. False means the user
// name is unknown.
Result<bool> SqlPanelBook::set_hours(std::string_view user_name, std::string_view hours) {
    std::lock_guard lock(mutex_);
    const auto written =
        TRY(connection_->run("INSERT INTO opening_hours (account_id, hours) "
                             "SELECT id, ?2 FROM accounts WHERE user_name = ?1 "
                             "ON CONFLICT (account_id) DO UPDATE SET hours = excluded.hours",
                             {user_name, hours}));
    return written > 0;
}

}  // namespace vorlane::service
