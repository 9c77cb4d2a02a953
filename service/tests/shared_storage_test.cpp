// Two storages on one database, as two instances of the service behind a
// load balancer: each keeps the poll's account and records list in memory,
// and must still see what the other wrote by the next poll.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
    EXPECT_EQ(*second->records_json(account.id).value(), "[" + visit.dump() + "]");

    ASSERT_TRUE(second->remove_records(account.id, {"1"}));
    EXPECT_TRUE(within_one_poll([&] { return *first->records_json(account.id).value() == "[]"; }));

    // A new password set through one is the one the other checks.
    ASSERT_TRUE(first->set_password_hash(account.id, "hash-2"));
    EXPECT_TRUE(within_one_poll(
        [&] { return second->find_account_by_slug("slug").value()->password_hash == "hash-2"; }));
    EXPECT_EQ(second->find_account_by_user("ana").value()->password_hash, "hash-2");
    EXPECT_EQ(second->unit_names(account.id).value(), std::vector<std::string>{"UBS Centro"});
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedStorageTest, ::testing::ValuesIn(testing::test_backends()),
                         testing::backend_name);

}  // namespace
}  // namespace vorlane::service
