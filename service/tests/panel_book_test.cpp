// The panel table and its watch over each real database: what a client sends
// as its user agent, the cap on an account's rows, and which changes are
// announced, by one instance, by a second one sharing the database and by one
// started anew.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "panels/panel_watch.hpp"
#include "storage_factory.hpp"
#include "test_databases.hpp"

namespace vorlane::service::testing {
namespace {

// Monday, 14 December 2026, 10:00 UTC.
constexpr std::int64_t kMorning = 1797242400;
constexpr const char* kAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 vorlane";

struct Announcement {
    std::string address;
    std::string user_agent;
    bool silent = false;

    bool operator==(const Announcement&) const = default;
};

// One instance of the service's watch over the database: its own connection,
// its own clock (shared by the test) and the announcements it made.
class Instance {
  public:
    Instance(const std::string& location, const std::shared_ptr<std::atomic<std::int64_t>>& now)
        : database_(std::move(open_database(location)).value()),
          watch_(
              *database_.panels,
              [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(*now)); },
              1,
              [this](const PanelRow& row, bool silent) {
                  announced.push_back({row.key.address, row.key.user_agent, silent});
              },
              [this](std::string_view line) { logged.emplace_back(line); }) {}

    PanelWatch& watch() { return watch_; }
    PanelBook& book() { return *database_.panels; }
    Storage& storage() { return *database_.storage; }

    std::vector<Announcement> announced;
    std::vector<std::string> logged;

  private:
    Database database_;
    PanelWatch watch_;
};

class PanelBookTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        database_ = TestDatabase::create(GetParam());
        if (!database_) {
            GTEST_SKIP() << GetParam() << " is not available here";
        }
        first_ = std::make_unique<Instance>(database_->location(), now_);
        account_ = first_->storage().create_account("ti.prefeitura", "hash", "slug").value().id;
    }

    std::vector<PanelRow> rows() {
        auto listed = first_->book().panels();
        EXPECT_TRUE(listed) << listed.error().message;
        return listed ? listed.value() : std::vector<PanelRow>{};
    }

    std::shared_ptr<std::atomic<std::int64_t>> now_ =
        std::make_shared<std::atomic<std::int64_t>>(kMorning);
    std::unique_ptr<TestDatabase> database_;
    std::unique_ptr<Instance> first_;
    std::int64_t account_ = 0;
};

TEST(KeptUserAgent, IsValidUtf8CutOnACharacterBoundary) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string sent;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {"plain text", kAgent, kAgent},
        {"accents and emoji", "Navegador São João 😀", "Navegador São João 😀"},
        {"a byte that is never UTF-8", "Evil\xff", "Evil" + replacement},
        {"a stray continuation byte", "a\x80z", "a" + replacement + "z"},
        {"a sequence cut short", "a\xC3", "a" + replacement},
        {"an overlong slash", "\xC0\xAF", replacement + replacement},
        {"an overlong three-byte form", "\xE0\x80\xAF", replacement + replacement + replacement},
        {"a surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"past U+10FFFF", "\xF4\x90\x80\x80",
         replacement + replacement + replacement + replacement},
        {"NUL, which PostgreSQL's text cannot hold", std::string("a\0b", 3),
         "a" + replacement + "b"},
        {"cut at the bound", std::string(300, 'x'), std::string(kLongestUserAgent, 'x')},
        {"a character across the bound is left out whole",
         std::string(kLongestUserAgent - 1, 'x') + "é", std::string(kLongestUserAgent - 1, 'x')},
        {"a replacement across the bound is left out whole",
         std::string(kLongestUserAgent - 2, 'x') + "\xff", std::string(kLongestUserAgent - 2, 'x')},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(kept_user_agent(each.sent), each.kept) << each.what;
    }
}

TEST_P(PanelBookTest, ABadUserAgentHoldsBackNoPanelAndRaisesNoFalseAlarm) {
    Instance second(database_->location(), now_);
    first_->watch().saw_poll(account_, "127.0.0.21", "Evil\xff");
    first_->watch().look();
    second.watch().look();
    // A real panel polls every 2 s for ten minutes, through the first
    // instance only, beside the client that keeps sending its bad byte.
    for (int second_of_day = 0; second_of_day <= 600; second_of_day += 2) {
        *now_ = kMorning + second_of_day;
        first_->watch().saw_poll(account_, "127.0.0.22", kAgent);
        first_->watch().saw_poll(account_, "127.0.0.21", "Evil\xff");
        if (second_of_day % 20 == 0) {
            first_->watch().look();
            second.watch().look();
        }
    }
    EXPECT_TRUE(first_->announced.empty());
    EXPECT_TRUE(second.announced.empty());
    EXPECT_TRUE(first_->logged.empty()) << first_->logged.front();
    const auto listed = rows();
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0].key.user_agent, "Evil\xEF\xBF\xBD");
    EXPECT_EQ(listed[1].key.user_agent, kAgent);
    EXPECT_GE(listed[1].last_poll, kMorning + 600 - 30);
}

TEST_P(PanelBookTest, ASightingTheDatabaseRefusesIsLeftOutAndTheRestWritten) {
    // Past the watch, which never sends such a row: the book itself must not
    // let one row hold back its batch.
    const std::vector<PanelSighting> batch = {
        {{account_, "127.0.0.21", "before"}, kMorning, kMorning, 0},
        {{account_, "127.0.0.22", std::string("nul \0 inside", 12)}, kMorning, kMorning, 0},
        {{account_ + 1000, "127.0.0.23", "no such account"}, kMorning, kMorning, 0},
        {{account_, "127.0.0.26", "Evil\xff"}, kMorning, kMorning, 0},
        {{account_, "127.0.0.24", "after"}, kMorning, kMorning, 0},
    };
    auto recorded = first_->book().record(batch);
    ASSERT_TRUE(recorded) << recorded.error().message;
    // The missing account breaks a foreign key in both databases; the NUL
    // and the invalid UTF-8 only PostgreSQL's text refuses.
    const bool postgresql = GetParam() == kPostgresql;
    EXPECT_EQ(recorded.value().refused.size(), postgresql ? 3U : 1U);
    std::vector<std::string> agents;
    for (const PanelRow& row : rows()) {
        agents.push_back(row.key.user_agent);
    }
    EXPECT_NE(std::find(agents.begin(), agents.end(), "before"), agents.end());
    EXPECT_NE(std::find(agents.begin(), agents.end(), "after"), agents.end());
    // The next batch is written as if nothing had happened.
    ASSERT_TRUE(
        first_->book().record({{{account_, "127.0.0.25", "later"}, kMorning, kMorning, 0}}));
    EXPECT_EQ(rows().size(), postgresql ? 3U : 5U);
}

TEST_P(PanelBookTest, AnAccountKeepsItsMostRecentlySeenRowsUpToTheCap) {
    const std::int64_t other =
        first_->storage().create_account("outra", "hash", "slug-2").value().id;
    ASSERT_TRUE(first_->book().record({{{other, "127.0.0.9", kAgent}, kMorning, kMorning, 0}}));
    // A client with the slug polls under ever new user agents; the real
    // panel was seen in the middle of it.
    std::vector<PanelSighting> flood;
    const std::size_t sent = kMostPanelsPerAccount + 50;
    for (std::size_t each = 0; each < sent; ++each) {
        const auto moment = kMorning + static_cast<std::int64_t>(each);
        flood.push_back(
            {{account_, "127.0.0.66", "agent " + std::to_string(each)}, moment, moment, 0});
    }
    flood[120].key = {account_, "127.0.0.21", kAgent};
    flood[120].last_sign_in = kMorning + 10000;
    auto recorded = first_->book().record(flood);
    ASSERT_TRUE(recorded) << recorded.error().message;
    EXPECT_EQ(recorded.value().trimmed,
              (std::vector<std::pair<std::int64_t, std::size_t>>{{account_, 50}}));
    std::size_t kept = 0;
    bool real_kept = false;
    bool other_kept = false;
    for (const PanelRow& row : rows()) {
        if (row.key.account_id == account_) {
            ++kept;
            real_kept = real_kept || row.key.user_agent == kAgent;
            // The 50 seen first went.
            EXPECT_NE(row.key.user_agent, "agent 49");
        }
        other_kept = other_kept || row.key.account_id == other;
    }
    EXPECT_EQ(kept, kMostPanelsPerAccount);
    EXPECT_TRUE(real_kept);
    EXPECT_TRUE(other_kept);

    // Through the watch, the drop is told in the log.
    first_->watch().saw_poll(account_, "127.0.0.67", "one more");
    first_->watch().look();
    ASSERT_EQ(first_->logged.size(), 1U);
    EXPECT_NE(first_->logged[0].find("dropped"), std::string::npos) << first_->logged[0];
}

TEST_P(PanelBookTest, EachChangeIsAnnouncedOnceAndARestartAnnouncesNothingAgain) {
    first_->watch().saw_poll(account_, "127.0.0.21", kAgent);
    first_->watch().look();
    // Three minutes without a poll: silent, said once.
    *now_ = kMorning + 180;
    first_->watch().look();
    *now_ = kMorning + 200;
    first_->watch().look();
    const std::vector<Announcement> silent = {{"127.0.0.21", kAgent, true}};
    EXPECT_EQ(first_->announced, silent);

    // A service started anew, with its own two minutes of grace, still knows
    // the panel as silent and says nothing, however long it looks.
    first_.reset();
    Instance restarted(database_->location(), now_);
    for (std::int64_t later = 210; later <= 600; later += 30) {
        *now_ = kMorning + later;
        restarted.watch().look();
        ASSERT_EQ(restarted.watch().panels_of(account_).size(), 1U);
        EXPECT_EQ(restarted.watch().panels_of(account_)[0].state, PanelState::silent) << later;
    }
    EXPECT_TRUE(restarted.announced.empty());

    // The panel asks again: said once.
    restarted.watch().saw_poll(account_, "127.0.0.21", kAgent);
    restarted.watch().look();
    *now_ = kMorning + 620;
    restarted.watch().look();
    const std::vector<Announcement> answering = {{"127.0.0.21", kAgent, false}};
    EXPECT_EQ(restarted.announced, answering);
}

INSTANTIATE_TEST_SUITE_P(Backends, PanelBookTest, ::testing::ValuesIn(test_backends()),
                         backend_name);

}  // namespace
}  // namespace vorlane::service::testing
