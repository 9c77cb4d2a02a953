#include "sqlite_storage.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "records.hpp"
#include "service_process.hpp"

namespace vorlane::service {
namespace {

using testing::TempDir;

// Runs one statement on the file through a separate raw connection, as
// another program would, and answers the first column of the first row.
std::string query_outside(const std::string& path, const std::string& sql) {
    sqlite3* connection = nullptr;
    sqlite3_open(path.c_str(), &connection);
    std::string value;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return value;
}

TEST(SqliteStorageTest, RecordsAsJsonTextAreTheRecordsWrittenOut) {
    TempDir dir;
    const std::string path = dir.file("records-json.db");
    auto storage = std::move(SqliteStorage::open(path)).value();
    const Account account = storage->create_account("ana", "hash", "slug-a").value();
    EXPECT_EQ(*storage->records_json(account.id).value(), "[]");

    const std::vector<AttendanceRecord> sent = {
        {"1", Json::parse(R"({"z":1,"a":"Zé 😀\n\u0001","m":[1.5,-0.0,1e300,null,{"k":true}]})")},
        {"b", Json::parse(R"({"id_atendimento":"b","idade":"67","n":18446744073709551615})")},
        {"3", Json::parse(R"({"id_atendimento":3,"x":0.1})")}};
    ASSERT_TRUE(storage->upsert_records(account.id, sent));
    Json written = Json::array();
    const auto stored = storage->records(account.id);
    ASSERT_TRUE(stored);
    for (const auto& record : stored.value()) {
        written.push_back(record.body);
    }
    EXPECT_EQ(*storage->records_json(account.id).value(), dump_json(written));

    // Another write of our own is seen at once.
    ASSERT_TRUE(storage->remove_records(account.id, {"3"}));
    written.erase(2);
    EXPECT_EQ(*storage->records_json(account.id).value(), dump_json(written));

    // A body damaged from outside is left out here as by records(), and the
    // change made by another connection is seen at once too.
    query_outside(path,
                  "UPDATE attendance_records SET body = '{\"broken\":' WHERE record_key = 'b'");
    written.erase(1);
    EXPECT_EQ(storage->records(account.id).value().size(), 1u);
    EXPECT_EQ(*storage->records_json(account.id).value(), dump_json(written));
}

TEST(SqliteStorageTest, CreatesTheSchemaInWalModeAndRefusesANewerOne) {
    TempDir dir;
    const std::string path = dir.file("new.db");
    {
        auto storage = SqliteStorage::open(path);
        ASSERT_TRUE(storage) << storage.error().message;
    }
    EXPECT_EQ(query_outside(path, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_outside(path, "PRAGMA user_version"),
              std::to_string(SqliteStorage::schema_version()));
    // Opening again migrates nothing and loses nothing.
    ASSERT_TRUE(SqliteStorage::open(path));

    query_outside(path, "PRAGMA user_version = 99");
    auto newer = SqliteStorage::open(path);
    ASSERT_FALSE(newer);
    EXPECT_NE(newer.error().message.find("newer"), std::string::npos);
}

TEST(SqliteStorageTest, AdoptsThePanelTablesAnEarlierReleaseMadeAndCreatesThemWhereMissing) {
    TempDir dir;
    const std::string path = dir.file("earlier.db");
    {
        auto storage = std::move(SqliteStorage::open(path)).value();
        const Account account = storage->create_account("ana", "hash", "slug-a").value();
        query_outside(path,
                      "INSERT INTO panels (account_id, address, user_agent, last_poll) VALUES (" +
                          std::to_string(account.id) + ", '127.0.0.21', 'TV', 5)");
        query_outside(path, "INSERT INTO panel_names VALUES (" + std::to_string(account.id) +
                                ", '127.0.0.21', 'Recepção')");
        // It recorded an IPv6 panel by its /64, which no poll names any more.
        query_outside(path,
                      "INSERT INTO panels (account_id, address, user_agent, last_poll) VALUES (" +
                          std::to_string(account.id) + ", '2001:db8:5:6::/64', 'TV', 5)");
    }
    // An earlier release stamped only the accounts' schema and had made the
    // panel tables on its own, with the same layout; it had no table of the
    // addresses users signed in from.
    const auto as_the_earlier_release = [&] {
        query_outside(path, "DROP TABLE IF EXISTS sign_in_addresses");
        query_outside(path, "PRAGMA user_version = 1");
    };
    as_the_earlier_release();
    ASSERT_TRUE(SqliteStorage::open(path));
    EXPECT_EQ(query_outside(path, "PRAGMA user_version"),
              std::to_string(SqliteStorage::schema_version()));
    EXPECT_EQ(
        query_outside(path, "SELECT address || ' ' || user_agent || ' ' || last_poll FROM panels"),
        "127.0.0.21 TV 5");
    EXPECT_EQ(query_outside(path, "SELECT name FROM panel_names"), "Recepção");

    // One that never ran the panel table gains it.
    for (const char* table : {"panels", "panel_names", "opening_hours"}) {
        query_outside(path, std::string("DROP TABLE ") + table);
    }
    as_the_earlier_release();
    ASSERT_TRUE(SqliteStorage::open(path));
    EXPECT_EQ(query_outside(path, "SELECT count(*) FROM panels"), "0");
    EXPECT_EQ(query_outside(path, "SELECT count(*) FROM opening_hours"), "0");
}

TEST(SqliteStorageTest, KeepsRecordsInArrivalOrderAndJsonAsSent) {
    TempDir dir;
    auto storage = std::move(SqliteStorage::open(dir.file("records.db"))).value();
    const Account account = storage->create_account("ana", "hash", "slug-a").value();
    EXPECT_FALSE(storage->create_account("ana", "hash", "slug-b"));

    const Json first = Json::parse(R"({"z":1,"a":"Zé 😀","m":[1.5,null,{"k":true}]})");
    const Json second = Json::parse(R"({"id_atendimento":"b"})");
    ASSERT_TRUE(storage->upsert_records(account.id, {{"1", first}, {"b", second}}));
    const Json replaced = Json::parse(R"({"id_atendimento":1,"novo":"sim"})");
    ASSERT_TRUE(storage->upsert_records(account.id, {{"1", replaced}}));

    auto records = storage->records(account.id).value();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].key, "1");
    EXPECT_EQ(records[0].body.dump(), replaced.dump());
    EXPECT_EQ(records[1].body.dump(), second.dump());

    ASSERT_TRUE(storage->remove_records(account.id, {"1"}));
    EXPECT_EQ(storage->records(account.id).value().size(), 1u);
    ASSERT_TRUE(storage->upsert_records(account.id, {{"2", first}}));
    EXPECT_EQ(storage->records(account.id).value()[1].body.dump(), first.dump());

    // Another account's records are its own.
    const Account other = storage->create_account("bia", "hash", "slug-b").value();
    EXPECT_TRUE(storage->records(other.id).value().empty());
}

TEST(SqliteStorageTest, TwoConnectionsSeeEachOthersCommits) {
    // An administration command run while the service serves the same file.
    TempDir dir;
    auto serving = std::move(SqliteStorage::open(dir.file("shared.db"))).value();
    auto admin = std::move(SqliteStorage::open(dir.file("shared.db"))).value();
    const Account account = admin->create_account("ana", "hash", "slug").value();
    ASSERT_TRUE(admin->add_unit(account.id, "UBS Centro").value());
    EXPECT_FALSE(admin->add_unit(account.id, "UBS Centro").value());
    ASSERT_TRUE(serving->replace_strip(account.id, "HISTORICO_GERAL", Json::array({1, 2})));

    EXPECT_EQ(serving->find_account_by_slug("slug").value()->user_name, "ana");
    EXPECT_EQ(serving->unit_names(account.id).value(), std::vector<std::string>{"UBS Centro"});
    EXPECT_EQ(admin->strip(account.id, "HISTORICO_GERAL").value(), Json::array({1, 2}));
    EXPECT_FALSE(admin->strip(account.id, "HISTORICO_OUTRO").value().has_value());

    // The account read by slug on every poll is kept in memory, yet a new
    // password set by either side is what the next look-up checks against.
    ASSERT_TRUE(admin->set_password_hash(account.id, "hash-2"));
    EXPECT_EQ(serving->find_account_by_slug("slug").value()->password_hash, "hash-2");
    ASSERT_TRUE(serving->set_password_hash(account.id, "hash-3"));
    EXPECT_EQ(serving->find_account_by_slug("slug").value()->password_hash, "hash-3");
    EXPECT_FALSE(serving->find_account_by_slug("other").value().has_value());
}

}  // namespace
}  // namespace vorlane::service
