// Two storages on one database, as two instances of the service behind a
// load balancer: each keeps the poll's account and records list in memory,
// and must still see what the other wrote by the next poll.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "postgres_storage.hpp"
#include "test_databases.hpp"

namespace vorlane::service {
namespace {

using testing::TestDatabase;

// Asks `check` again until it holds or one poll interval of the panel (2 s)
// has passed: another instance's write may take a moment to be announced.
template <typename Check>
bool within_one_poll(const Check& check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class SharedStorageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedStorageTest, EachSeesTheOthersWritesByTheNextPoll) {
    auto database = TestDatabase::create(GetParam());
    if (!database) {
        GTEST_SKIP() << GetParam() << " is not available here";
    }
    auto first = std::move(testing::open_test_storage(database->location())).value();
    auto second = std::move(testing::open_test_storage(database->location())).value();
    const Account account = first->create_account("ana", "hash-1", "slug").value();
    ASSERT_TRUE(first->add_unit(account.id, "UBS Centro"));

    // Both read, and so keep, the account and its empty list.
    EXPECT_EQ(*first->records_json(account.id).value(), "[]");
    EXPECT_EQ(*second->records_json(account.id).value(), "[]");
    EXPECT_EQ(second->find_account_by_slug("slug").value()->password_hash, "hash-1");

    const Json visit = {{"id_atendimento", 1}, {"unidade_saude", "UBS Centro"}};
    ASSERT_TRUE(first->upsert_records(account.id, {{"1", visit}}));
    EXPECT_TRUE(within_one_poll([&] { return *second->records_json(account.id).value() != "[]"; }));
    EXPECT_EQ(*second->records_json(account.id).value(), Json::array({visit}).dump());

    ASSERT_TRUE(second->remove_records(account.id, {"1"}));
    EXPECT_TRUE(within_one_poll([&] { return *first->records_json(account.id).value() == "[]"; }));

    // A new password set through one is the one the other checks.
    ASSERT_TRUE(first->set_password_hash(account.id, "hash-2"));
    EXPECT_TRUE(within_one_poll(
        [&] { return second->find_account_by_slug("slug").value()->password_hash == "hash-2"; }));
    EXPECT_EQ(second->find_account_by_user("ana").value()->password_hash, "hash-2");
    EXPECT_EQ(second->unit_names(account.id).value(), std::vector<std::string>{"UBS Centro"});
}

// The listening connection cut from the server's side, as a restarted
// pooler or an administrator's pg_terminate_backend does: the other
// instance's write is still seen within a few seconds.
TEST_P(SharedStorageTest, AWriteIsSeenSoonAfterTheListeningConnectionIsCut) {
    if (GetParam() == "sqlite") {
        GTEST_SKIP() << "only PostgreSQL storage listens";
    }
    auto database = TestDatabase::create(GetParam());
    if (!database) {
        GTEST_SKIP() << GetParam() << " is not available here";
    }
    auto first = std::move(testing::open_test_storage(database->location())).value();
    auto second = std::move(testing::open_test_storage(database->location())).value();
    const Account account = first->create_account("ana", "hash-1", "slug").value();
    EXPECT_EQ(*second->records_json(account.id).value(), "[]");

    auto admin = postgres::connect(database->location());
    ASSERT_TRUE(admin) << admin.error().message;
    ASSERT_TRUE(postgres::execute(admin.value().get(),
                                  "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                  "WHERE datname = current_database() AND query LIKE 'LISTEN%'"));
    const Json visit = {{"id_atendimento", 1}, {"unidade_saude", "UBS Centro"}};
    ASSERT_TRUE(first->upsert_records(account.id, {{"1", visit}}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (*second->records_json(account.id).value() == "[]" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(*second->records_json(account.id).value(), Json::array({visit}).dump());
}

// The daily deletions rewrite the tables (to leave no deleted name in their
// files) while panels keep polling both instances: no poll waits for the
// rewrite.
TEST_P(SharedStorageTest, PollsAreAnsweredWhileTheDailyDeletionsRun) {
    auto database = TestDatabase::create(GetParam());
    if (!database) {
        GTEST_SKIP() << GetParam() << " is not available here";
    }
    std::atomic<int> days_ahead{0};
    const auto clock = [&days_ahead] {
        return std::chrono::system_clock::now() + std::chrono::hours(24) * days_ahead.load();
    };
    auto first = std::move(testing::open_test_storage(database->location(),
                                                      Keeping{.now = clock, .keep_days = 0}))
                     .value();
    auto second = std::move(testing::open_test_storage(database->location(),
                                                       Keeping{.now = clock, .keep_days = 0}))
                      .value();
    const Account account = first->create_account("ana", "hash-1", "slug").value();
    std::vector<AttendanceRecord> visits;
    for (int id = 1; id <= 3000; ++id) {
        visits.push_back({std::to_string(id), Json{{"id_atendimento", id},
                                                   {"nome", "Paciente " + std::to_string(id)}}});
    }
    ASSERT_TRUE(first->upsert_records(account.id, visits));
    days_ahead = 2;

    std::atomic<bool> deleting{true};
    std::chrono::steady_clock::duration longest{};
    std::jthread polls([&] {
        while (deleting.load()) {
            for (Storage* storage : {first.get(), second.get()}) {
                const auto started = std::chrono::steady_clock::now();
                EXPECT_TRUE(storage->find_account_by_slug("slug"));
                EXPECT_TRUE(storage->records_json(account.id));
                longest = std::max(longest, std::chrono::steady_clock::now() - started);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto removed = first->remove_expired();
    deleting = false;
    polls.join();
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(removed.value(), 3000U);
    EXPECT_LT(longest, std::chrono::seconds(1));
    EXPECT_EQ(testing::rows_holding(database->location(), "Paciente"), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedStorageTest, ::testing::ValuesIn(testing::test_backends()),
                         testing::backend_name);

}  // namespace
}  // namespace vorlane::service
