// The password store against a real gnome-keyring. run_keyring_tests.sh starts
// a private session bus and keyring daemon for each scenario and says which one
// through VORLANE_KEYRING_SCENARIO; tests of other scenarios skip themselves.

#include "secret_credential_store.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace vorlane::gtk {
namespace {

// The value the persistence scenario writes in one process and reads back in
// later ones (after a program restart and after a keyring daemon restart).
constexpr const char* kPersistedPassword = "Senha de plantão ç 🔐 42";

// A store that never answers would hang the test run; this cap turns such a
// fault into a failure. It is well above the store's own time limit.
constexpr auto kHangGuard = SecretCredentialStore::kAnswerTimeout + std::chrono::seconds(20);

std::string scenario() {
    const char* value = std::getenv("VORLANE_KEYRING_SCENARIO");
    return value != nullptr ? value : "";
}

#define REQUIRE_SCENARIO(name)                                                     \
    do {                                                                           \
        if (scenario() != (name)) GTEST_SKIP() << "runs in the " name " scenario"; \
    } while (false)

// Runs the default main context until `answered` holds a value, as the window's
// event loop would, and reports how long the store took.
template <typename T>
T wait_for(std::optional<T>& answered, const char* what) {
    const auto started = std::chrono::steady_clock::now();
    while (!answered.has_value() && std::chrono::steady_clock::now() - started < kHangGuard) {
        g_main_context_iteration(nullptr, TRUE);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    std::printf("  %s answered after %lld ms\n", what, static_cast<long long>(took.count()));
    if (!answered.has_value()) {
        ADD_FAILURE() << what << " never answered";
        return T{};
    }
    return std::move(*answered);
}

std::string load(CredentialStore& store) {
    std::optional<std::string> answer;
    store.load([&](std::string password) { answer = std::move(password); });
    return wait_for(answer, "load");
}

Result<void> save(CredentialStore& store, const std::string& password) {
    std::optional<Result<void>> answer;
    store.save(password, [&](Result<void> result) { answer = std::move(result); });
    return wait_for(answer, "save");
}

TEST(SecretCredentialStore, LoadBeforeAnySaveIsEmpty) {
    REQUIRE_SCENARIO("fresh");
    auto store = SecretCredentialStore::create();
    EXPECT_EQ(load(*store), "");
}

TEST(SecretCredentialStore, EachSaveReplacesTheStoredPassword) {
    REQUIRE_SCENARIO("fresh");
    auto store = SecretCredentialStore::create();
    // Texts that break naive handling: accents and an emoji (UTF-8 beyond the
    // BMP), quotes and blanks, a long one, and the empty text.
    const std::string passwords[] = {
        "primeira",
        "São João \"'; DROP TABLE x; -- 🔔",
        "  espaços nas pontas  ",
        std::string(2000, 'x') + "fim",
        "",
        "última",
    };
    for (const auto& password : passwords) {
        SCOPED_TRACE(password.substr(0, 40));
        auto saved = save(*store, password);
        ASSERT_TRUE(saved.ok()) << saved.error().message;
        EXPECT_EQ(load(*store), password);
        // A fresh store object sees the same single entry.
        EXPECT_EQ(load(*SecretCredentialStore::create()), password);
    }
}

TEST(SecretCredentialStore, WritesPasswordForLaterProcesses) {
    REQUIRE_SCENARIO("write");
    auto store = SecretCredentialStore::create();
    auto saved = save(*store, kPersistedPassword);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
}

TEST(SecretCredentialStore, ReadsPasswordWrittenByAnEarlierProcess) {
    REQUIRE_SCENARIO("read");
    auto store = SecretCredentialStore::create();
    EXPECT_EQ(load(*store), kPersistedPassword);
}

// No Secret Service on the bus, a bus that does not exist, a keyring that is
// locked with nobody to unlock it, or a daemon that is stopped and never
// answers: reading gives "" and saving fails with a text, within the time limit.
TEST(SecretCredentialStore, UnavailableStoreAnswersEmptyAndRefusesSaves) {
    const std::string current = scenario();
    if (current != "no-bus" && current != "no-service" && current != "locked" &&
        current != "unresponsive") {
        GTEST_SKIP() << "runs in the scenarios without a usable Secret Service";
    }
    auto store = SecretCredentialStore::create();
    EXPECT_EQ(load(*store), "");
    auto saved = save(*store, "nao-deve-ficar");
    ASSERT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().message.empty());
    std::printf("  save refused with: %s\n", saved.error().message.c_str());
}

}  // namespace
}  // namespace vorlane::gtk
