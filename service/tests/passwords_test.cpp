#include "passwords.hpp"

#include <gtest/gtest.h>

namespace vorlane::service {
namespace {

// Stored hashes carry their own cost: "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$...".
TEST(PasswordHasherTest, StoredPasswordsAreHashedAtTheInteractiveCost) {
    const auto hasher = PasswordHasher::create();
    ASSERT_TRUE(hasher);
    const auto stored = hasher.value().hash("segredo");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored.value().find("$m=65536,t=2,"), std::string::npos) << stored.value();
    EXPECT_TRUE(hasher.value().verify(stored.value(), "segredo"));
    // One trailing space makes a different password, so input trimmed before hashing would fail
    // here.
    EXPECT_FALSE(hasher.value().verify(stored.value(), "segredo "));
}

TEST(PasswordHasherTest, MinimalCostHashesVerifyWithEitherHasher) {
    const auto fast = PasswordHasher::create(HashCost::minimal);
    const auto normal = PasswordHasher::create();
    ASSERT_TRUE(fast);
    ASSERT_TRUE(normal);
    const auto stored = fast.value().hash("outra senha");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored.value().find("$m=65536,"), std::string::npos) << stored.value();
    EXPECT_TRUE(fast.value().verify(stored.value(), "outra senha"));
    EXPECT_TRUE(normal.value().verify(stored.value(), "outra senha"));
    EXPECT_FALSE(normal.value().verify(stored.value(), "outra"));
}

}  // namespace
}  // namespace vorlane::service
