// The protocol straight over the storage interface, for what is awkward to
// reach over HTTP: a controlled clock for the throttle and a storage that
// fails.

#include "protocol.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "accounts.hpp"
#include "service_process.hpp"
#include "test_databases.hpp"

namespace vorlane::service {
namespace {

using testing::TestDatabase;

// Passes everything to real storage until told to fail.
class FailingStorage final : public Storage {
  public:
    explicit FailingStorage(Storage& real) : real_(real) {}
    bool failing = false;

    Result<std::optional<Account>> find_account_by_user(std::string_view user) override {
        // The lambda captures by reference, which is enough because guard runs it, if at all,
        // before returning.
        return guard([&] { return real_.find_account_by_user(user); });
    }
    Result<std::optional<Account>> find_account_by_slug(std::string_view slug) override {
        return guard([&] { return real_.find_account_by_slug(slug); });
    }
    Result<Account> create_account(std::string_view user, std::string_view hash,
                                   std::string_view slug) override {
        return guard([&] { return real_.create_account(user, hash, slug); });
    }
    Result<void> set_password_hash(std::int64_t id, std::string_view hash) override {
        return guard([&] { return real_.set_password_hash(id, hash); });
    }
    Result<void> set_slug(std::int64_t id, std::string_view slug) override {
        return guard([&] { return real_.set_slug(id, slug); });
    }
    Result<bool> add_unit(std::int64_t id, std::string_view name) override {
        return guard([&] { return real_.add_unit(id, name); });
    }
    Result<std::vector<std::string>> unit_names(std::int64_t id) override {
        return guard([&] { return real_.unit_names(id); });
    }
    Result<void> upsert_records(std::int64_t id,
                                const std::vector<AttendanceRecord>& records) override {
        return guard([&] { return real_.upsert_records(id, records); });
    }
    Result<std::vector<AttendanceRecord>> records(std::int64_t id) override {
        return guard([&] { return real_.records(id); });
    }
    Result<std::shared_ptr<const std::string>> records_json(std::int64_t id) override {
        return guard([&] { return real_.records_json(id); });
    }
    Result<void> remove_records(std::int64_t id, const std::vector<std::string>& keys) override {
        return guard([&] { return real_.remove_records(id, keys); });
    }
    Result<std::optional<Json>> strip(std::int64_t id, std::string_view key) override {
        return guard([&] { return real_.strip(id, key); });
    }
    Result<void> replace_strip(std::int64_t id, std::string_view key, const Json& calls) override {
        return guard([&] { return real_.replace_strip(id, key, calls); });
    }
    Result<std::size_t> remove_expired() override {
        return guard([&] { return real_.remove_expired(); });
    }
    Result<bool> signed_in_from(std::string_view user, std::string_view address) override {
        return guard([&] { return real_.signed_in_from(user, address); });
    }
    Result<void> remember_sign_in(std::string_view user, std::string_view address) override {
        return guard([&] { return real_.remember_sign_in(user, address); });
    }

  private:
    // Tests the flag before making the call, so a simulated failure leaves the real storage
    // untouched. The return type is taken from the call itself, which lets one template serve
    // every override: the same Error converts to whichever Result that override returns.
    template <typename Call>
    auto guard(const Call& call) -> decltype(call()) {
        if (failing) {
            return Error{"disk I/O error (simulated)"};
        }
        return call();
    }

    Storage& real_;
};

std::unique_ptr<Storage> open_storage(const TestDatabase& database) {
    auto opened = testing::open_test_storage(database.location());
    if (!opened) {
        ADD_FAILURE() << opened.error().message;
        return nullptr;
    }
    // Moving the result first makes value() give an rvalue, which is needed because a unique_ptr
    // cannot be copied out.
    return std::move(opened).value();
}

// A database of the backend under test, or an SQLite one standing in (and
// the test skipped) when that backend is not available here.
std::unique_ptr<TestDatabase> database_of(const std::string& backend) {
    auto database = TestDatabase::create(backend);
    // The fixture's members are initialised before SetUp can skip the test, and one of them
    // dereferences this pointer, so an unavailable backend still needs a database to stand on.
    return database ? std::move(database) : TestDatabase::create(testing::kSqlite);
}

// Runs the protocol on a fresh database of the backend named by the parameter. The protocol sees
// storage only through FailingStorage, while the tests seed and alter data directly through real_,
// so switching failures on affects the protocol alone.
class ProtocolTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // Skipping returns from SetUp at once, and the test body is then not run, so nothing is
        // seeded in the substitute database.
        if (!testing::backend_available(GetParam())) {
            GTEST_SKIP() << GetParam() << " is not available here";
        }
        ASSERT_NE(real_, nullptr);
        auto account = add_account(*real_, passwords_, "ana", "segredo");
        ASSERT_TRUE(account);
        slug_ = account.value().slug;
        ASSERT_TRUE(add_unit(*real_, "ana", "UBS Vila Nova"));
    }

    // The answer as a client reads it: its text, parsed again.
    Answer send(const Json& request) {
        const Answer answer = protocol_.handle(request.dump(), "10.0.0.1");
        return Answer{answer.status, Json::parse(answer.text()), {}};
    }
    Json login(const std::string& password) {
        return Json{{"acao", "login_painel"}, {"user", "ana"}, {"pass", password}};
    }

    // The order of these members matters: each is built from those declared above it, from the
    // database up to the protocol, and they are destroyed in reverse, so the protocol goes before
    // the storage, hasher and throttle it was given.
    std::unique_ptr<TestDatabase> database_ = database_of(GetParam());
    std::unique_ptr<Storage> real_ = open_storage(*database_);
    FailingStorage storage_{*real_};
    PasswordHasher passwords_ = PasswordHasher::create().value();
    // Time stands still at the clock's epoch until a test moves it, so waits can be checked to the
    // second without sleeping.
    LoginThrottle::Clock::time_point now_{};
    // The lambda reads now_ afresh on each call, so a change made by a test takes effect on the
    // next attempt.
    LoginThrottle throttle_{ThrottleLimits{}, [this] { return now_; }};
    std::vector<std::string> logged_;
    // The log callback copies each line into a string, since the view it receives need not outlast
    // the call.
    PanelProtocol protocol_{storage_, passwords_, throttle_,
                            [this](std::string_view line) { logged_.emplace_back(line); }};
    std::string slug_;
};

// start() gives either a finished Answer or a PasswordCheck whose run() does the slow part later.
// Several checks can therefore be pending at once, and the test shows that an attempt is counted
// when it is begun, not when its check ends.
TEST_P(ProtocolTest, OnlyAPasswordWaitsForACheckAndEachAttemptCountsBeforeIt) {
    // request -> whether its answer waits for a password check
    const std::vector<std::pair<Json, bool>> table = {
        {login("segredo"), true},
        {Json{{"acao", "ler_dados_painel"}, {"slug", slug_}, {"tipo", "ATENDIMENTOS"}}, false},
        {Json{{"acao", "login_painel"}, {"user", "ana"}}, false},
        {Json{{"acao", "enviar_atendimentos"},
              {"auth", {{"slug", slug_}, {"user", "ana"}, {"pass", "segredo"}}},
              {"dados", Json::array()}},
         true},
    };
    // The checks begun here are dropped without being run. The sign-in without a password shows
    // that an incomplete request is answered directly.
    for (const auto& [request, waits] : table) {
        SCOPED_TRACE(request.dump());
        EXPECT_EQ(
            std::holds_alternative<PasswordCheck>(protocol_.start(request.dump(), "10.0.0.9")),
            waits);
    }
    throttle_.record_success("ana", "10.0.0.9");

    // Four wrong attempts begun together from one address, none checked yet:
    // the fourth is past the three free failures of the name from that
    // address and closes it there, so a fifth is turned away before anything
    // is hashed, whatever its password.
    std::vector<PasswordCheck> begun;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto handling = protocol_.start(login("errada").dump(), "10.0.0.2");
        ASSERT_TRUE(std::holds_alternative<PasswordCheck>(handling));
        begun.push_back(std::get<PasswordCheck>(std::move(handling)));
    }
    // This attempt has the right password, so the 429 can only come from the throttle.
    const auto fifth = protocol_.start(login("segredo").dump(), "10.0.0.2");
    ASSERT_TRUE(std::holds_alternative<Answer>(fifth));
    EXPECT_EQ(std::get<Answer>(fifth).status, 429);
    // Closing the name stops new attempts only: the four checks already begun still run and answer
    // 401 for the wrong password, not 429.
    for (auto& check : begun) {
        EXPECT_EQ(check.run().status, 401);
    }
}

TEST_P(ProtocolTest, OverLongNamesAndPasswordsAreTurnedAwayBeforeAnythingKeepsThem) {
    // name bytes, password bytes -> whether the attempt goes on to a check
    const std::vector<std::tuple<std::size_t, std::size_t, bool>> table = {
        {kLongestUserNameBytes, kLongestPasswordBytes, true},
        {kLongestUserNameBytes + 1, 8, false},
        {8, kLongestPasswordBytes + 1, false},
        {std::size_t{1} << 20, 8, false},
    };
    // The first row sits exactly on both limits and is admitted; one byte more in either the name
    // or the password is enough to be turned away.
    for (const auto& [name_bytes, password_bytes, checked] : table) {
        const std::string name(name_bytes, 'n');
        const std::string password(password_bytes, 'p');
        const Json auth = {{"slug", slug_}, {"user", name}, {"pass", password}};
        // A sign-in carries its credentials at the top level and an upload carries them under
        // auth, so both paths have to apply the limits.
        for (const Json& request :
             {Json{{"acao", "login_painel"}, {"user", name}, {"pass", password}},
              Json{{"acao", "enviar_atendimentos"}, {"auth", auth}, {"dados", Json::array()}}}) {
            SCOPED_TRACE(std::to_string(name_bytes) + " " + std::to_string(password_bytes) + " " +
                         request["acao"].get<std::string>());
            // Forty of each, from one address: more than its free failures.
            for (int attempt = 0; attempt < 40 && !checked; ++attempt) {
                const auto handling = protocol_.start(request.dump(), "10.0.0.5");
                ASSERT_TRUE(std::holds_alternative<Answer>(handling));
                EXPECT_EQ(std::get<Answer>(handling).status, 401);
            }
            // The admitted row uses an address of its own because its failures do count. The name
            // is no account's, so the check runs and answers 401 like a wrong password.
            if (checked) {
                auto handling = protocol_.start(request.dump(), "10.0.0.6");
                ASSERT_TRUE(std::holds_alternative<PasswordCheck>(handling));
                EXPECT_EQ(std::get<PasswordCheck>(handling).run().status, 401);
            }
        }
    }
    // Nothing was counted, so nothing holds the address back.
    EXPECT_EQ(throttle_.wait_before_attempt("ana", "10.0.0.5"), std::chrono::seconds(0));
    EXPECT_EQ(send(login("segredo")).body["success"], true);
}

// With the clock still, the first three failures are free and the fourth starts a wait of 1 s.
// That fourth attempt is itself still answered 401, because it was admitted before the name
// closed.
TEST_P(ProtocolTest, AClosedNameOpensAgainAfterItsWait) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        EXPECT_EQ(send(login("errada")).status, 401);
    }
    // The right password is refused too while the name is closed, and the answer tells the client
    // how long to wait.
    const Answer closed = send(login("segredo"));
    EXPECT_EQ(closed.status, 429);
    EXPECT_EQ(closed.body["success"], false);
    EXPECT_EQ(closed.body["error"], "Muitas tentativas. Aguarde 1 s e tente novamente.");

    // Moving the clock by exactly the announced second is enough: the name is open at the end of
    // the wait, not just after it.
    now_ += std::chrono::seconds(1);
    const Answer open = send(login("segredo"));
    EXPECT_EQ(open.body["success"], true);
    EXPECT_EQ(open.body["slug"], slug_);
    // The success cleared the count: one more mistake is free again.
    EXPECT_EQ(send(login("errada")).status, 401);
    // Had the earlier success not cleared the count, the mistake just before would have been the
    // fifth failure and this sign-in would be turned away.
    EXPECT_EQ(send(login("segredo")).body["success"], true);
}

TEST_P(ProtocolTest, AStorageFailureIsAFailureAnswerNeverASuccess) {
    const Json auth = {{"slug", slug_}, {"user", "ana"}, {"pass", "segredo"}};
    // Failures begin only now, after SetUp has stored the account, so the requests below are valid
    // ones that would otherwise succeed.
    storage_.failing = true;
    // Sign-in, reads and writes are all covered. Three of the five carry a password for ana from
    // the same address, which stays within the three free failures, so the throttle cannot answer
    // 429 in place of the expected 500.
    const std::vector<Json> requests = {
        login("segredo"),
        {{"acao", "ler_dados_painel"}, {"slug", slug_}, {"tipo", "ATENDIMENTOS"}},
        {{"acao", "ler_dados_painel"}, {"slug", slug_}, {"tipo", "HISTORICO_GERAL"}},
        {{"acao", "sincronizar"},
         {"auth", auth},
         {"tipo_dado", "HISTORICO_GERAL"},
         {"dados", Json::array()}},
        {{"acao", "enviar_atendimentos"}, {"auth", auth}, {"dados", Json::array()}},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.dump());
        const Answer answer = send(request);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.body["success"], false);
        // The operator gets a plain message; the detail goes to the log only.
        EXPECT_EQ(answer.body["error"], "Erro interno do serviço. Tente novamente.");
    }
    // One log line for each request, five in all, and the first holds the text that guard() put in
    // its Error, which the answers above did not show.
    EXPECT_EQ(logged_.size(), requests.size());
    EXPECT_NE(logged_.front().find("simulated"), std::string::npos);
}

TEST_P(ProtocolTest, ARotatedSlugRefusesTheOldOneAndSignInLearnsTheNew) {
    const Json old_poll = {{"acao", "ler_dados_painel"}, {"slug", slug_}, {"tipo", "ATENDIMENTOS"}};
    // Polling before the rotation shows that the old slug was good, and gives the protocol the
    // chance to remember it. The refusal afterwards then proves that nothing remembered keeps the
    // old slug alive, although the rotation went directly to storage.
    EXPECT_EQ(send(old_poll).body["success"], true);
    auto rotated = rotate_slug(*real_, "ana");
    ASSERT_TRUE(rotated) << rotated.error().message;
    EXPECT_NE(rotated.value(), slug_);
    EXPECT_EQ(send(old_poll).body["success"], false);
    EXPECT_EQ(send(login("segredo")).body["slug"], rotated.value());
    EXPECT_EQ(
        send({{"acao", "ler_dados_painel"}, {"slug", rotated.value()}, {"tipo", "ATENDIMENTOS"}})
            .body["success"],
        true);
    // A user without an account is an error, not a reason to create one.
    EXPECT_FALSE(rotate_slug(*real_, "ninguem"));
}

TEST_P(ProtocolTest, AStoredStripThatIsNotAListReadsAsEmpty) {
    const auto account_id = real_->find_account_by_slug(slug_).value()->id;
    // The nested braces build an object with one key, not a list. It is written directly to
    // storage to put a value there that the reader does not expect.
    ASSERT_TRUE(real_->replace_strip(account_id, "HISTORICO_GERAL", Json{{"não", "lista"}}));
    const Answer answer =
        send({{"acao", "ler_dados_painel"}, {"slug", slug_}, {"tipo", "HISTORICO_GERAL"}});
    EXPECT_EQ(answer.body["success"], true);
    // The client gets an empty list and a success, so an unusable stored value does not turn into
    // an error answer.
    EXPECT_EQ(answer.body["data"], Json::array());
}

TEST_P(ProtocolTest, AWaitingCheckKeepsTheRecordsAsTextAndAListOfTooManyValuesIsRefused) {
    // A busy unit's day, well within the largest body: waits for its check,
    // which counts what it keeps, and is stored whole once the password is
    // right.
    Json day = Json::array();
    // Each record has nine fields, so the whole day holds about 27,000 values, far below the
    // 300,000 empty records tried further down.
    for (int id = 1; id <= 3000; ++id) {
        day.push_back(Json{{"id_atendimento", id},
                           {"nome_paciente", "Paciente " + std::to_string(id)},
                           {"status_atendimento", "AGUARDANDO"},
                           {"idade", 40},
                           {"prioridade_risco", 3},
                           {"classificacao_risco", "POUCO URGENTE"},
                           {"dt_inicio", "2025-03-14 08:05:09"},
                           {"unidade_saude", "UBS Vila Nova"},
                           {"tipo_atendimento", "CRM"}});
    }
    const auto upload = [&](const Json& records, const std::string& password) {
        return Json{{"acao", "enviar_atendimentos"},
                    {"auth", {{"slug", slug_}, {"user", "ana"}, {"pass", password}}},
                    {"dados", records}}
            .dump();
    };
    const std::string day_text = upload(day, "segredo");
    // Guards the test's own input: the day must stay under 1 MiB for the comparison with the empty
    // records to mean anything.
    ASSERT_LT(day_text.size(), std::size_t{1024} * 1024);
    auto handling = protocol_.start(day_text, "10.0.0.3");
    ASSERT_TRUE(std::holds_alternative<PasswordCheck>(handling));
    // This refers into handling, which must stay alive until run() has finished.
    auto& check = std::get<PasswordCheck>(handling);
    // The lower bound shows that the records are included in the count. The upper one leaves less
    // than 100 bytes beyond the request's own text, which has no room for a parsed copy of 3000
    // records.
    EXPECT_GE(check.held_bytes, day.dump().size());
    EXPECT_LT(check.held_bytes, day_text.size() + 100);
    const Answer stored = check.run();
    EXPECT_EQ(stored.status, 200) << stored.text();
    EXPECT_EQ(stored.body["gravados"], 3000);

    // Empty records of the same size are far more values: refused before
    // anything is parsed or checked.
    Json empty_records = Json::array();
    // Each empty record takes three bytes with its comma, so 300,000 of them make about 900,000
    // bytes, still under 1 MiB. Size alone would not refuse this body; the number of values has
    // to.
    for (std::size_t count = 0; count < 300000; ++count) {
        empty_records.push_back(Json::object());
    }
    // The password is right and the last upload from this address succeeded, so neither the
    // credentials nor the throttle explains the 400.
    const Handling refused = protocol_.start(upload(empty_records, "segredo"), "10.0.0.3");
    ASSERT_TRUE(std::holds_alternative<Answer>(refused));
    EXPECT_EQ(std::get<Answer>(refused).status, 400);
}

// Repeats every test above once for each backend listed; those not available on this machine are
// skipped in SetUp.
INSTANTIATE_TEST_SUITE_P(Backends, ProtocolTest, ::testing::ValuesIn(testing::test_backends()),
                         testing::backend_name);

}  // namespace
}  // namespace vorlane::service
