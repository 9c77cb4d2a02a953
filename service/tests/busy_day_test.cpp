// A busy unit's day over real HTTP, as the sign-in throttle meets it: its
// panels sign in with every upload, a panel is added at noon, IT opens the
// status page from its desk and the service is restarted mid-day; then the
// next day, the same again while a guesser spreads wrong passwords over many
// addresses. The service sits behind a trusted proxy (the test) that names
// each client in X-Real-IP, as nginx does, so that all of them can be told
// apart on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "accounts.hpp"
#include "panels/status_page.hpp"
#include "passwords.hpp"
#include "server_options.hpp"
#include "service_process.hpp"
#include "test_databases.hpp"

namespace vorlane::service::testing {
namespace {

constexpr const char* kPanelOrigin = "vorlane://localhost";
constexpr const char* kUser = "upa.centro";
constexpr const char* kPassword = "painel da UPA 2026";
// The calls of a day: each of the four panels uploads its call strip on
// every one, and signs in with it, as the panel does.
constexpr int kRounds = 100;
constexpr int kNoon = kRounds / 2;
constexpr int kRestartRound = 60;
// IT opens the status page in the morning, after the restart and at the end.
constexpr std::array<int, 3> kStatusRounds = {10, 70, kRounds - 1};

const std::vector<std::string> kPanels = {"10.20.0.11", "10.20.0.12", "10.20.0.13", "10.20.0.14"};
constexpr const char* kItDesk = "10.20.9.5";

class BusyDay : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        database_ = TestDatabase::create(GetParam());
        if (!database_) {
            GTEST_SKIP() << GetParam() << " is not available here";
        }
        // The account is made here rather than by add-account so that its
        // password hash is of the cheapest cost: every check in the service
        // reads the cost from the stored hash, and a day of uploads is
        // hundreds of them.
        auto storage = open_test_storage(database_->location());
        ASSERT_TRUE(storage) << storage.error().message;
        auto hasher = PasswordHasher::create(HashCost::minimal);
        ASSERT_TRUE(hasher) << hasher.error().message;
        auto account = add_account(*storage.value(), hasher.value(), kUser, kPassword);
        ASSERT_TRUE(account) << account.error().message;
        slug_ = account.value().slug;
        start();
    }

    void start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {"--trusted-proxy", "127.0.0.1"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        service_ = ServiceProcess::start(database_->location(), arguments);
        ASSERT_NE(service_, nullptr);
    }

    void restart(const std::vector<std::string>& extra = {}) {
        ASSERT_EQ(service_->stop(), 0);
        start(extra);
    }

    // One request from `client`, as the proxy forwards it.
    HttpAnswer from(const std::string& client, const Json& request,
                    const std::string& path = kPanelPath) {
        return send_request(service_->port(), "POST", request.dump(),
                            {{"X-Real-IP", client}, {"Origin", kPanelOrigin}}, path);
    }

    Json sign_in() const {
        return Json{{"acao", "login_painel"}, {"user", kUser}, {"pass", kPassword}};
    }

    Json upload(int round) const {
        const Json call = {{"id_atendimento", round},
                           {"nome_paciente", "Paciente " + std::to_string(round)},
                           {"destino", "CONSULTÓRIO 2"}};
        return Json{{"acao", "sincronizar"},
                    {"auth", {{"slug", slug_}, {"user", kUser}, {"pass", kPassword}}},
                    {"tipo_dado", "HISTORICO_GERAL"},
                    {"dados", Json::array({call})}};
    }

    // The status page's sign-in, as its script sends it from the page.
    HttpAnswer open_status_page(const std::string& desk) {
        const std::string page_origin = "http://127.0.0.1:" + std::to_string(service_->port());
        return send_request(
            service_->port(), "POST",
            Json{{"acao", "entrar"}, {"user", kUser}, {"pass", kPassword}}.dump(),
            {{"X-Real-IP", desk}, {"Origin", page_origin}, {"Content-Type", "application/json"}},
            kStatusPath);
    }

    // Notes a refusal of the clinic's own request.
    void expect_served(const HttpAnswer& answer, const std::string& what) {
        if (answer.status != 200 || answer.json().value("success", false) != true) {
            refused_.push_back(what + ": " + std::to_string(answer.status) + " " + answer.body);
        }
    }

    struct Guesser {
        // Guesses per round, each from an address of its own.
        int per_round = 0;
        int next_address = 0;
        int checked = 0;
        int turned_away = 0;
    };

    // The guesser's next wrong password, from the next of its addresses,
    // at the panels' own sign-in or at the status page's by turns.
    void guess(Guesser& guesser) {
        const int index = guesser.next_address++;
        const std::string address =
            "198.51." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
        const Json wrong = {{"acao", "login_painel"},
                            {"user", kUser},
                            {"pass", "tentativa " + std::to_string(index)}};
        const HttpAnswer answer = from(address, wrong);
        EXPECT_NE(answer.json().value("success", false), true) << answer.body;
        if (answer.status == 429) {
            ++guesser.turned_away;
        } else {
            EXPECT_EQ(answer.status, 401) << answer.body;
            ++guesser.checked;
        }
    }

    // One day: the four panels sign in and upload on every round, a panel
    // at `noon_panel` joins at noon, IT opens the status page from its desk,
    // the service restarts after round kRestartRound. Answers the noon
    // panel's sign-in.
    HttpAnswer run_day(const std::string& noon_panel, Guesser& guesser) {
        std::vector<std::string> panels = kPanels;
        for (const auto& panel : panels) {
            expect_served(from(panel, sign_in()), "morning sign-in of " + panel);
        }
        HttpAnswer noon_sign_in;
        for (int round = 0; round < kRounds; ++round) {
            for (int guessed = 0; guessed < guesser.per_round; ++guessed) {
                guess(guesser);
            }
            if (round == kNoon) {
                noon_sign_in = from(noon_panel, sign_in());
                if (noon_sign_in.status == 200) {
                    panels.push_back(noon_panel);
                }
            }
            if (round == kRestartRound) {
                restart();
            }
            if (std::find(kStatusRounds.begin(), kStatusRounds.end(), round) !=
                kStatusRounds.end()) {
                expect_served(open_status_page(kItDesk),
                              "status page at round " + std::to_string(round));
            }
            for (const auto& panel : panels) {
                expect_served(from(panel, upload(round)),
                              "upload of " + panel + " at round " + std::to_string(round));
            }
        }
        return noon_sign_in;
    }

    std::unique_ptr<TestDatabase> database_;
    std::string slug_;
    std::unique_ptr<ServiceProcess> service_;
    std::vector<std::string> refused_;
};

std::string listed(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t index = 0; index < lines.size() && index < 10; ++index) {
        text += "\n  " + lines[index];
    }
    return text;
}

TEST_P(BusyDay, NobodyIsRefusedOnABusyDay) {
    Guesser nobody;
    const HttpAnswer noon = run_day("10.20.0.15", nobody);
    EXPECT_EQ(noon.status, 200) << noon.body;
    EXPECT_TRUE(refused_.empty()) << refused_.size() << " refused:" << listed(refused_);
}

TEST_P(BusyDay, TheClinicWorksThroughADayOfSpreadGuessing) {
    // Yesterday, without a guesser: the panels and IT's desk signed in.
    Guesser nobody;
    run_day("10.20.0.15", nobody);
    ASSERT_TRUE(refused_.empty()) << refused_.size() << " refused:" << listed(refused_);

    // Today two wrong passwords arrive on every round, each from an address
    // never used before, so that neither a pair's nor an address's count
    // ever closes: only the name's count from anywhere does.
    restart();
    Guesser guesser{.per_round = 2};
    const HttpAnswer noon = run_day("10.20.0.16", guesser);
    EXPECT_TRUE(refused_.empty()) << refused_.size() << " refused:" << listed(refused_);
    // The guesser met the name's limit, the restart included: of its 200
    // guesses, only the free ones before and after the restart and about
    // one a minute after them were checked.
    std::printf("spread guessing: %d checked, %d turned away unchecked\n", guesser.checked,
                guesser.turned_away);
    EXPECT_GT(guesser.turned_away, 100);
    EXPECT_LT(guesser.checked, 100);
    // A panel at an address that never signed in waits, told so, while the
    // guessing goes on: its password is not checked either.
    EXPECT_EQ(noon.status, 429) << noon.body;
    EXPECT_NE(noon.json().value("error", std::string()).find("Aguarde"), std::string::npos)
        << noon.body;
}

TEST_P(BusyDay, TheClinicIsCheckedFirstWhileGuessesFromManyAddressesFillTheQueue) {
    // Yesterday the panels signed in from their addresses. The service has
    // restarted since, so only the database knows them, and it checks one
    // password at a time, as on a small host.
    for (const auto& panel : kPanels) {
        expect_served(from(panel, sign_in()), "sign-in of " + panel);
    }
    restart({"--hash-threads", "1"});

    // Guessers keep the check queue full: each sends wrong sign-ins one after
    // another, to names that do not exist (each hashed at the service's full
    // cost), moving to a new address every few tries so that no address's
    // count ever closes. Refused ones cost them nothing, so they send again
    // at once.
    constexpr int kGuessers = 12;
    constexpr int kMostGuessesEach = 3000;
    std::atomic<bool> clinic_done{false};
    std::atomic<int> turned_away_busy{0};
    std::vector<std::thread> guessers;
    for (int guesser = 0; guesser < kGuessers; ++guesser) {
        guessers.emplace_back([&, guesser] {
            for (int tried = 0; tried < kMostGuessesEach && !clinic_done; ++tried) {
                const std::string address =
                    "198.51." + std::to_string(guesser) + "." + std::to_string(tried / 5 % 250 + 1);
                const Json wrong = {
                    {"acao", "login_painel"},
                    {"user", "adivinha-" + std::to_string(guesser) + "-" + std::to_string(tried)},
                    {"pass", "tentativa"}};
                if (from(address, wrong).status == 503) {
                    ++turned_away_busy;
                }
            }
        });
    }
    // Meanwhile the four panels upload, each signing in with its upload.
    for (int round = 0; round < 5; ++round) {
        for (const auto& panel : kPanels) {
            expect_served(from(panel, upload(round)),
                          "upload of " + panel + " at round " + std::to_string(round));
        }
    }
    clinic_done = true;
    for (auto& guesser : guessers) {
        guesser.join();
    }
    // The guessers did fill the queue: some of their own were turned away.
    EXPECT_GT(turned_away_busy, 0);
    EXPECT_TRUE(refused_.empty()) << refused_.size() << " refused:" << listed(refused_);
}

INSTANTIATE_TEST_SUITE_P(Backends, BusyDay, ::testing::ValuesIn(test_backends()), backend_name);

}  // namespace
}  // namespace vorlane::service::testing
