// The day's records only, and retention, with a clock the test sets: what
// was written yesterday is gone from the answers at midnight and from the
// database file once its days are over.

#include "keeping.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "service_process.hpp"
#include "sqlite_storage.hpp"
#include "test_databases.hpp"

namespace vorlane::service {
namespace {

using std::chrono::system_clock;
using testing::TestDatabase;

// A local date and time in the process's zone.
system_clock::time_point local_time(int year, int month, int day, int hour, int minute) {
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&date));
}

TEST(LocalDayTest, DaysFollowTheConfiguredZone) {
    ASSERT_TRUE(use_time_zone("America/Sao_Paulo"));
    // Brasília time has been three hours behind UTC all year since 2019.
    const auto evening = local_time(2026, 12, 15, 23, 30);
    const LocalDay day = local_day_of(evening);
    EXPECT_EQ(utc_text(day.first_second), "2026-12-15 03:00:00");
    EXPECT_EQ(utc_text(day.next_day_first_second), "2026-12-16 03:00:00");
    EXPECT_EQ(utc_text(local_day_of(evening, 1).first_second), "2026-12-14 03:00:00");
    EXPECT_EQ(utc_text(first_second_kept(Keeping{.keep_days = 0}, evening)), "2026-12-15 03:00:00");

    // In 2018 summer time began at midnight on 4 November: that day started
    // at 01:00 and had 23 hours.
    const LocalDay short_day = local_day_of(local_time(2018, 11, 4, 12, 0));
    EXPECT_EQ(short_day.next_day_first_second - short_day.first_second, 23 * 3600);

    for (const char* unknown : {"", "Mars/Olympus", "../etc/passwd", "/etc/localtime"}) {
        EXPECT_FALSE(use_time_zone(unknown)) << unknown;
    }
    ASSERT_TRUE(use_time_zone("America/Sao_Paulo"));
}

// Everything in the database's files, to look for a name in.
std::string file_bytes(const std::string& path) {
    std::string all;
    for (const char* suffix : {"", "-wal", "-journal"}) {
        std::ifstream in(path + suffix, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

class KeepingTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(use_time_zone("America/Sao_Paulo"));
        database_ = TestDatabase::create(GetParam());
        if (!database_) {
            GTEST_SKIP() << GetParam() << " is not available here";
        }
    }

    std::unique_ptr<Storage> open(int keep_days) {
        auto opened = testing::open_test_storage(database_->location(),
                                                 Keeping{[this] { return now_; }, keep_days});
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
        return opened ? std::move(opened).value() : nullptr;
    }

    std::unique_ptr<TestDatabase> database_;
    system_clock::time_point now_ = local_time(2026, 3, 13, 23, 58);
};

Json visit(int id, const std::string& name) {
    return Json{{"id_atendimento", id}, {"nome_paciente", name}, {"unidade_saude", "UBS Centro"}};
}

TEST_P(KeepingTest, YesterdaysRecordsAndStripsLeaveTheAnswersAtMidnight) {
    auto storage = open(1);
    ASSERT_NE(storage, nullptr);
    const Account account = storage->create_account("ana", "hash", "slug").value();
    ASSERT_TRUE(storage->upsert_records(
        account.id, {{"1", visit(1, "Ontem Silva")}, {"2", visit(2, "Ontem Também")}}));
    ASSERT_TRUE(storage->replace_strip(account.id, "HISTORICO_GERAL",
                                       Json::array({visit(1, "Ontem Silva")})));
    EXPECT_EQ(storage->records(account.id).value().size(), 2u);
    EXPECT_NE(storage->records_json(account.id).value()->find("Ontem Silva"), std::string::npos);

    // Just past midnight, with nothing written in between: the list kept in
    // memory is of another day.
    now_ = local_time(2026, 3, 14, 0, 0) + std::chrono::seconds(1);
    EXPECT_TRUE(storage->records(account.id).value().empty());
    EXPECT_EQ(*storage->records_json(account.id).value(), "[]");
    EXPECT_FALSE(storage->strip(account.id, "HISTORICO_GERAL").value().has_value());

    // A record of yesterday sent again today is today's, in its old place.
    ASSERT_TRUE(storage->upsert_records(account.id, {{"3", visit(3, "Hoje Souza")}}));
    ASSERT_TRUE(storage->upsert_records(account.id, {{"2", visit(2, "Ontem Também")}}));
    const auto today = storage->records(account.id).value();
    ASSERT_EQ(today.size(), 2u);
    EXPECT_EQ(today[0].key, "2");
    EXPECT_EQ(today[1].key, "3");
    ASSERT_TRUE(storage->replace_strip(account.id, "HISTORICO_GERAL", Json::array()));
    EXPECT_EQ(storage->strip(account.id, "HISTORICO_GERAL").value(), Json::array());
}

struct RetentionCase {
    const char* what;
    int keep_days;
    // When the removal runs, counted from the evening the data was written.
    int days_later;
    std::size_t removed;
};

TEST_P(KeepingTest, ExpiredRecordsAndStripsAreGoneFromTheDatabase) {
    const std::vector<RetentionCase> cases = {
        {"nothing past the day, just after midnight", 0, 1, 2},
        {"the default day kept, the next morning", 1, 1, 0},
        {"the default day kept, two days later", 1, 2, 2},
        {"a week kept, six days later", 7, 6, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        database_ = TestDatabase::create(GetParam());
        ASSERT_NE(database_, nullptr);
        now_ = local_time(2026, 3, 13, 23, 58);
        auto storage = open(each.keep_days);
        ASSERT_NE(storage, nullptr);
        const Account account = storage->create_account("ana", "hash", "slug").value();
        ASSERT_TRUE(storage->upsert_records(account.id, {{"1", visit(1, "Paciente Antigo")}}));
        ASSERT_TRUE(storage->replace_strip(account.id, "HISTORICO_GERAL",
                                           Json::array({visit(1, "Paciente Antigo")})));
        EXPECT_EQ(storage->remove_expired().value(), 0u);

        now_ = local_time(2026, 3, 13 + each.days_later, 0, 0) + std::chrono::seconds(30);
        ASSERT_TRUE(storage->upsert_records(account.id, {{"2", visit(2, "Paciente Novo")}}));
        EXPECT_EQ(storage->remove_expired().value(), each.removed);
        // The account and today's record stay whatever the setting.
        EXPECT_EQ(storage->records(account.id).value().size(), 1u);
        EXPECT_EQ(storage->find_account_by_slug("slug").value()->user_name, "ana");
        if (each.removed > 0 && database_->is_file()) {
            const std::string bytes = file_bytes(database_->location());
            EXPECT_EQ(bytes.find("Paciente Antigo"), std::string::npos);
            EXPECT_NE(bytes.find("Paciente Novo"), std::string::npos);
        }
        EXPECT_EQ(testing::rows_holding(database_->location(), "Paciente Antigo"),
                  each.removed > 0 ? 0 : 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, KeepingTest, ::testing::ValuesIn(testing::test_backends()),
                         testing::backend_name);

}  // namespace
}  // namespace vorlane::service
