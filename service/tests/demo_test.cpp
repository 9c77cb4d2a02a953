/*
 * Runs the demo simulator against a real SQLite database in a temporary directory and checks the
 * changes it reports. The fixture opens the database and prepares the account before a simulator
 * is made, since the simulator needs the account's id. A helper fills the waiting rooms, then
 * steps, and gathers the changes into one ordered list that the tests replay. Simulators made in
 * the same test share the stored records, which is how a restart is imitated; comparing two equal
 * runs takes a second database.
 */
#include "demo.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "service_process.hpp"
#include "sqlite_storage.hpp"

namespace vorlane::service {
namespace {

using testing::TempDir;

// A fixed instant, so runs with one seed are identical.
std::chrono::system_clock::time_point fixed_now() {
    // The same instant comes back on each call, so no time passes between steps and a visit can
    // move on only through step() itself.
    return std::chrono::system_clock::from_time_t(1'765'800'000);
}

class DemoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = SqliteStorage::open(dir_.file("demo.db"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use storage_
        // and account_ without checking them again.
        ASSERT_TRUE(opened) << opened.error().message;
        storage_ = std::move(opened).value();
        auto account = prepare_demo_account(*storage_, passwords_, "demo");
        ASSERT_TRUE(account) << account.error().message;
        account_ = account.value();
    }

    // Each call builds a new simulator over the same storage and account. What an earlier one did
    // reaches it through the stored records, not through the object.
    DemoSimulator simulator(std::uint64_t seed) {
        return DemoSimulator(*storage_, account_.id, demo_units(), seed, fixed_now);
    }

    // The order of the list matters, as the callers replay it: first the arrivals from filling the
    // rooms, then the changes of each step. The checks are EXPECT and not ASSERT because a fatal
    // assertion returns without a value, which does not compile in a function that returns one.
    std::vector<DemoSimulator::Change> run(DemoSimulator& simulator, int steps) {
        std::vector<DemoSimulator::Change> changes;
        auto filled = simulator.fill_waiting_rooms(3);
        EXPECT_TRUE(filled);
        changes = filled.value();
        for (int step = 0; step < steps; ++step) {
            auto stepped = simulator.step();
            EXPECT_TRUE(stepped) << stepped.error().message;
            changes.insert(changes.end(), stepped.value().begin(), stepped.value().end());
        }
        return changes;
    }

    // Members are destroyed in reverse order, so the storage declared after this goes first and
    // the database is closed before its directory object ends.
    TempDir dir_;
    std::unique_ptr<SqliteStorage> storage_;
    PasswordHasher passwords_ = PasswordHasher::create().value();
    Account account_;
};

TEST_F(DemoTest, EveryChangeIsARealisticTransition) {
    // from -> the statuses it may move to ("" = cleared away).
    const std::map<std::string, std::set<std::string>> allowed = {
        {"", {"AGUARDANDO"}},
        {"AGUARDANDO", {"EM ESCUTA INICIAL", "EM ATENDIMENTO", "DESISTIU"}},
        {"EM ESCUTA INICIAL", {"AGUARDANDO"}},
        {"EM ATENDIMENTO", {"ATENDIMENTO REALIZADO"}},
        {"ATENDIMENTO REALIZADO", {""}},
        {"DESISTIU", {""}},
    };
    const std::set<std::string> codes = {"CRP",     "CFO",   "CRM", "COREN", "CRF", "CRN",
                                         "CREFITO", "CRESS", "MED", "PSI",   "ODO", "ENF",
                                         "FAR",     "NUT",   "FIS", "SER"};
    const std::map<std::string, int> risk = {
        {"ALTA", 10}, {"INTERMEDIÁRIA", 8}, {"BAIXA", 5}, {"NÃO CLASSIFICADO", 0}};
    const std::regex local_time(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");

    auto demo = simulator(42);
    // Holds the last status reported for each visit. A cleared visit stays in the map with an
    // empty status, so its id still counts as known and a second arrival under that id is noticed.
    std::map<std::string, std::string> status_of;
    std::map<std::string, bool> triaged;
    std::set<std::string> seen_statuses;
    const auto changes = run(demo, 800);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.key + ": " + change.from + " -> " + change.to);
        const bool known = status_of.contains(change.key);
        EXPECT_EQ(known ? status_of.at(change.key) : "", change.from);
        // An unlisted starting status makes at() throw, and an unlisted target stops the test
        // here, before the wrong status is recorded and upsets the checks that follow.
        ASSERT_TRUE(allowed.at(change.from).contains(change.to));
        // A consultation only follows a triage.
        if (change.to == "EM ATENDIMENTO") {
            // Looking up a visit that was not triaged inserts false, so the expectation fails as
            // it should. A normal visit goes AGUARDANDO, EM ESCUTA INICIAL, AGUARDANDO, EM
            // ATENDIMENTO, and leaving the second of these sets the flag.
            EXPECT_TRUE(triaged[change.key]);
        }
        if (change.from == "EM ESCUTA INICIAL") {
            triaged[change.key] = true;
        }
        // An id is never used for a second visit.
        if (change.from.empty()) {
            EXPECT_FALSE(known);
        }
        status_of[change.key] = change.to;
        seen_statuses.insert(change.to);
    }
    EXPECT_EQ(seen_statuses.size(), 6u);  // every status and the clearing happened

    const auto records = storage_->records(account_.id).value();
    ASSERT_FALSE(records.empty());
    std::map<std::string, int> active_per_unit;
    int social_names = 0;
    for (const auto& record : records) {
        const Json& body = record.body;
        SCOPED_TRACE(body.dump());
        EXPECT_TRUE(body["id_atendimento"].is_number_integer());
        // An integer dumps as bare digits and a string would dump with quotes, so the key 12
        // matches the number 12 but not the text "12".
        EXPECT_EQ(record.key, body["id_atendimento"].dump());
        // Ties the database to the reported changes: the stored status must be the last one
        // reported, and at() throws for a stored visit that was not reported at all.
        EXPECT_EQ(body["status_atendimento"], status_of.at(record.key));
        EXPECT_GE(body["nome_paciente"].get<std::string>().find(' '), 2u);
        if (body.contains("nome_social")) {
            // Another first name, the same surnames.
            const std::string civil = body["nome_paciente"];
            const std::string social = body["nome_social"];
            EXPECT_NE(social.substr(0, social.find(' ')), civil.substr(0, civil.find(' ')));
            EXPECT_EQ(social.substr(social.find(' ')), civil.substr(civil.find(' ')));
            ++social_names;
        }
        EXPECT_TRUE(body["idade"].is_number_integer());
        // The risk label and its number must agree, for example ALTA with 10. A label outside the
        // table makes at() throw.
        EXPECT_EQ(risk.at(body["classificacao_risco"]), body["prioridade_risco"]);
        EXPECT_TRUE(std::regex_match(body["dt_inicio"].get<std::string>(), local_time));
        EXPECT_TRUE(codes.contains(body["tipo_atendimento"]));
        const std::string unit = body["unidade_saude"];
        EXPECT_TRUE(unit == "UBS Vila Nova" || unit == "UBS São João");
        // Visits that are finished or given up stay stored until they are cleared, so they are
        // left out of the count that is held to ten per unit.
        if (body["status_atendimento"] != "ATENDIMENTO REALIZADO" &&
            body["status_atendimento"] != "DESISTIU") {
            ++active_per_unit[unit];
        }
    }
    EXPECT_GT(social_names, 0);
    EXPECT_LT(social_names, static_cast<int>(records.size()));
    for (const auto& [unit, count] : active_per_unit) {
        EXPECT_LE(count, 10) << unit;
    }
    // Cleared finished visits keep the list short.
    EXPECT_LT(records.size(), 30u);
}

TEST_F(DemoTest, ASeedRepeatsTheSameDay) {
    auto first = simulator(7);
    const auto first_changes = run(first, 100);
    TempDir other_dir;
    // The second simulator needs a database of its own. On the first one it would find the records
    // that the earlier run left behind and take another course.
    auto other_storage = std::move(SqliteStorage::open(other_dir.file("demo.db"))).value();
    const Account other = prepare_demo_account(*other_storage, passwords_, "demo").value();
    DemoSimulator second(*other_storage, other.id, demo_units(), 7, fixed_now);
    // This repeats the call that run() makes before its steps; leaving it out would start the
    // second simulator from a different state.
    ASSERT_TRUE(second.fill_waiting_rooms(3));
    // Three arrivals for each of the two units.
    std::size_t index = 6;  // past the arrivals that fill the waiting rooms
    for (int step = 0; step < 100; ++step) {
        const auto changes = second.step();
        ASSERT_TRUE(changes);
        for (const auto& change : changes.value()) {
            ASSERT_LT(index, first_changes.size());
            EXPECT_EQ(
                change.key + change.from + change.to,
                first_changes[index].key + first_changes[index].from + first_changes[index].to);
            ++index;
        }
    }
    // The bound inside the loop catches a second run that is longer than the first; this equality
    // catches one that is shorter.
    EXPECT_EQ(index, first_changes.size());
}

TEST_F(DemoTest, ARestartCarriesOnWithNewIds) {
    auto before = simulator(1);
    const auto earlier = run(before, 300);
    // Collects the ids of the whole first run, including visits already cleared from storage, so
    // looking at the remaining records alone is not enough to find an unused id.
    std::set<std::string> used;
    for (const auto& change : earlier) {
        used.insert(change.key);
    }
    auto after = simulator(2);
    for (int step = 0; step < 100; ++step) {
        const auto changes = after.step();
        ASSERT_TRUE(changes);
        for (const auto& change : changes.value()) {
            // An empty starting status marks an arrival. Other changes may rightly carry an old
            // id, because the visits still stored carry on after the restart.
            if (change.from.empty()) {
                EXPECT_FALSE(used.contains(change.key)) << change.key;
            }
        }
    }
}

TEST_F(DemoTest, RecordsOfOtherShapesInTheDemoAccountDoNotStopIt) {
    // The first record has a known status and unit but text where numbers or a flag are expected,
    // such as "70 anos" as the age. The second has a key that is no number, a numeric status and a
    // null unit.
    const std::vector<AttendanceRecord> foreign = {
        {"5", Json::parse(R"({"id_atendimento":5,"status_atendimento":"AGUARDANDO",
                              "unidade_saude":"UBS Vila Nova","prioridade_risco":"8",
                              "idade":"70 anos","escuta_inicial_realizada":"sim"})")},
        {"x", Json::parse(R"({"id_atendimento":"x","status_atendimento":7,"unidade_saude":null})")},
    };
    // Stored before the simulator is built, so the records are there from its first look at the
    // account.
    ASSERT_TRUE(storage_->upsert_records(account_.id, foreign));
    auto demo = simulator(3);
    for (int step = 0; step < 200; ++step) {
        const auto changes = demo.step();
        ASSERT_TRUE(changes) << changes.error().message;
    }
}

TEST_F(DemoTest, PreparingAgainKeepsTheAccountAndTakesTheNewPassword) {
    auto again = prepare_demo_account(*storage_, passwords_, "nova-senha");
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value().slug, account_.slug);
    // Read back from storage, so the check covers what was saved and not just the account that was
    // returned.
    const auto stored = storage_->find_account_by_user("demo").value();
    EXPECT_TRUE(passwords_.verify(stored->password_hash, "nova-senha"));
    // Preparing twice must not add the units a second time; the stored names still equal the list,
    // order included.
    EXPECT_EQ(storage_->unit_names(account_.id).value(), demo_units());
}

}  // namespace
}  // namespace vorlane::service
