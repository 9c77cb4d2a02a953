// The real executable over real HTTP on loopback: every action, CORS, bad
// input, durability across restarts and kills, demo mode and TLS.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "server_options.hpp"
#include "service_process.hpp"
#include "test_databases.hpp"

namespace vorlane::service::testing {
namespace {

// ok() sends this origin with each request it makes. The service lets it in by default, and
// ConfiguredOriginsReplaceTheDefaults expects it to be shut out once --allow-origin names another,
// so it has to stay one of the defaults.
constexpr const char* kPanelOrigin = "vorlane://localhost";
constexpr const char* kUser = "recepcao.vilanova";
// Blanks, accented letters and an emoji take every sign-in through multi-byte UTF-8, both in the
// administration commands and in JSON. It must hold no double quote or backslash, because the
// bad-input test pastes it unescaped into hand-written JSON.
constexpr const char* kPassword = "S3nha forte ção 🔐";

// Creates an account with two units and two records through the
// administration commands, as an installer would.
std::string create_account(const std::string& database, const std::string& user,
                           const std::string& password) {
    // The password travels in the second argument of run_service_command, ended by a newline, and
    // not among the command's options; AdministrationCommandsCheckTheirInput expects exit status 2
    // for a --password option.
    const auto created =
        run_service_command({"add-account", "--db", database, "--user", user}, password + "\n");
    // EXPECT and not ASSERT, because an ASSERT macro can only return from a void function. After a
    // failure the helper still returns whatever the command printed.
    EXPECT_EQ(created.exit_status, 0) << created.err;
    // The slug is the first line of the output: 32 hex digits and a newline make 33 characters, so
    // find gives 32 and substr keeps exactly the slug. Without a newline find gives npos, and the
    // whole output is returned.
    return created.out.substr(0, created.out.find('\n'));
}

// Has to run before records for the unit are stored: a record whose unidade_saude is not a unit of
// the account is refused, and the rest of its batch with it.
void add_unit(const std::string& database, const std::string& user, const std::string& unit) {
    const auto added =
        run_service_command({"add-unit", "--db", database, "--user", user, "--unit", unit});
    EXPECT_EQ(added.exit_status, 0) << added.err;
}

// Name and password lie at the top level here, whereas upload() and push() nest them under auth
// together with the slug.
Json login(const std::string& user, const std::string& password) {
    return Json{{"acao", "login_painel"}, {"user", user}, {"pass", password}};
}

// A read carries the slug and no password. That is why snapshot() still works in tests that have
// just used up a name's failed sign-ins.
Json read(const std::string& slug, const std::string& kind) {
    return Json{{"acao", "ler_dados_painel"}, {"slug", slug}, {"tipo", kind}};
}

// The slug, user and password must all belong to the same account. The calls replace the strip
// stored under `key`; they are not added to it.
Json upload(const std::string& slug, const std::string& user, const std::string& password,
            const std::string& key, const Json& calls) {
    return Json{{"acao", "sincronizar"},
                {"auth", {{"slug", slug}, {"user", user}, {"pass", password}}},
                {"tipo_dado", key},
                {"dados", calls}};
}

// Unlike an upload, a push merges: records with a known id_atendimento are replaced where they
// stand, new ones go to the end, and the answer counts both in gravados.
Json push(const std::string& slug, const std::string& user, const std::string& password,
          const Json& records) {
    return Json{{"acao", "enviar_atendimentos"},
                {"auth", {{"slug", slug}, {"user", user}, {"pass", password}}},
                {"dados", records}};
}

// Gives records that the service accepts as they are: the unit is one that SetUp adds, and the id
// is a whole number. The nested campo_extra checks that a structured field comes back too, so
// tests compare dump() texts, which also show a change in field order or number format.
Json record(int id, const std::string& name, const std::string& status) {
    return Json{{"id_atendimento", id},
                {"nome_paciente", name},
                {"status_atendimento", status},
                {"idade", 67},
                {"prioridade_risco", 8},
                {"classificacao_risco", "INTERMEDIÁRIA"},
                {"dt_inicio", "2025-03-14 08:05:09"},
                {"unidade_saude", "UBS Vila Nova"},
                {"tipo_atendimento", "CRM"},
                {"campo_extra", {{"aninhado", Json::array({1, "dois"})}}}};
}

// Builds on record(), so a call has every field of a record plus destino, appended last, and a
// fixed status.
Json call(int id, const std::string& name) {
    Json entry = record(id, name, "EM ATENDIMENTO");
    entry["destino"] = "CONSULTÓRIO MÉDICO";
    return entry;
}

// The ASSERTs here return from this helper only, not from the test that called it, so the caller's
// later checks run even after a malformed answer. The HTTP status is left to the caller.
void expect_failure(const HttpAnswer& answer) {
    const Json body = answer.json();
    ASSERT_TRUE(body.is_object()) << answer.status << " " << answer.body;
    // The default is the opposite of what is expected, so an answer without a success field fails
    // the check instead of passing it.
    EXPECT_EQ(body.value("success", Json(true)), Json(false)) << answer.body;
    ASSERT_TRUE(body.contains("error") && body["error"].is_string()) << answer.body;
    EXPECT_FALSE(body["error"].get<std::string>().empty());
}

// How many HTTP answers a stream of bytes from the service holds.
std::size_t answers_in(const std::string& received) {
    std::size_t count = 0;
    // Each search starts one character past the last hit, so it cannot find the same status line
    // again. Two answers sent back to back on one connection give 2, and an empty stream gives 0.
    for (auto at = received.find("HTTP/1."); at != std::string::npos;
         at = received.find("HTTP/1.", at + 1)) {
        ++count;
    }
    return count;
}

// The resident size of a process now and at its highest so far, in bytes,
// as the kernel counts them (/proc/PID/status).
struct ResidentSize {
    // Both stay zero when the process has no status file to read, so a result of 0 means "not
    // measured" and not "no memory".
    std::size_t now = 0;
    std::size_t peak = 0;
};

// Reads each line as a name and a number. For "VmRSS: 5120 kB" the name is "VmRSS:" and the result
// 5120 * 1024 = 5,242,880 bytes. Lines whose second word is not a number leave 0 in kibibytes,
// which does no harm because their names match neither branch.
ResidentSize resident_size(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    ResidentSize size;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string name;
        std::size_t kibibytes = 0;
        fields >> name >> kibibytes;
        if (name == "VmRSS:") {
            size.now = kibibytes * 1024;
        } else if (name == "VmHWM:") {
            size.peak = kibibytes * 1024;
        }
    }
    return size;
}

// Runs each of `requests` on a connection of its own, all at once, from a
// few loopback addresses in turn, and counts the answers' status lines.
std::map<std::string, int> send_all_at_once(int port, const std::vector<std::string>& requests) {
    std::mutex outcomes_mutex;
    std::map<std::string, int> outcomes;
    std::vector<std::jthread> senders;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        // `index` is captured by value because the loop goes on changing it while the threads
        // start. The rest is captured by reference, which holds only because the threads are
        // joined before this function returns.
        senders.emplace_back([&, index] {
            // Spreads the requests over eight addresses with last octets 40 to 47, request 9 using
            // 41 for example, so that no single address carries the whole load and runs into a
            // per-address limit by itself.
            const std::string source = "127.0.0." + std::to_string(40 + index % 8);
            auto connection = RawConnection::open(port, source);
            std::string outcome = "no connection";
            if (connection) {
                connection->send(requests[index]);
                const std::string answer = connection->read_until_closed(std::chrono::seconds(60));
                // A status line such as "HTTP/1.1 400 Bad Request" has its code at offset 9, after
                // the nine characters of "HTTP/1.1 ". Twelve bytes are therefore the least that
                // hold a full code; anything shorter counts as no answer.
                outcome = answer.size() >= 12 ? "HTTP " + answer.substr(9, 3) : "no answer";
                // The requests passed in carry wrong passwords, so a success among the answers
                // would mean that one of them was accepted under load.
                EXPECT_EQ(answer.find("\"success\":true"), std::string::npos);
            }
            // Taken only after the exchange is over, so that the lock covers the map and not up to
            // 60 seconds of waiting, which would make the senders run one after the other.
            std::lock_guard lock(outcomes_mutex);
            ++outcomes[outcome];
        });
    }
    // Destroying a jthread joins it. All senders must be finished before `outcomes` is returned,
    // or the result could leave the function while threads are still writing to it.
    senders.clear();
    return outcomes;
}

// Runs on each storage backend: the same cases, an SQLite file or a
// PostgreSQL database behind the same executable.
class ServiceOverHttp : public ::testing::TestWithParam<std::string> {
  protected:
    // The account comes first, then its units, then records that name those units, and the service
    // last, so it opens a database that already holds data. When the backend is missing, the skip
    // ends SetUp and the test body is not run.
    void SetUp() override {
        storage_ = TestDatabase::create(GetParam());
        if (!storage_) {
            GTEST_SKIP() << GetParam() << " is not available here";
        }
        database_ = storage_->location();
        slug_ = create_account(database_, kUser, kPassword);
        add_unit(database_, kUser, "UBS Vila Nova");
        add_unit(database_, kUser, "UBS São João");
        const auto put = run_service_command(
            {"put-records", "--db", database_, "--user", kUser},
            Json::array({record(501, "Maria José", "AGUARDANDO"),
                         record(502, "João 'Robert'); DROP TABLE--", "EM ESCUTA INICIAL")})
                .dump());
        // The output of put-records is checked before the service starts, since nearly every test
        // counts on exactly these two records, 501 and then 502.
        ASSERT_EQ(put.exit_status, 0) << put.err;
        start();
    }

    // Replaces the running service, so callers stop or kill the old one first. The assignment
    // starts the new process before it lets go of the old handle, and without that step both would
    // run on one database at the same time.
    void start(const std::vector<std::string>& extra = {}) {
        service_ = ServiceProcess::start(database_, extra);
        // Ends only start(), not the test. The tests reach the service through service_, which is
        // null after a failed start.
        ASSERT_NE(service_, nullptr);
    }

    // Reads the port afresh on every call, so it also works after start() has replaced the
    // service. A refused request is reported but the body is still returned, and a missing "data"
    // then reads as null in the caller's comparison.
    Json ok(const Json& request) {
        const HttpAnswer answer = post_json(service_->port(), request, kPanelOrigin);
        const Json body = answer.json();
        EXPECT_EQ(body.value("success", Json(false)), Json(true)) << answer.body;
        return body;
    }

    // Everything the panel can read, to compare before and after.
    Json snapshot() {
        // The positions matter: 0 units, 1 records, 2 the Vila Nova strip, 3 the general strip.
        // DataSurvivesARestartAndAKill picks entry [2][0] by number, so new parts belong at the
        // end. Changes under other history keys are not seen here.
        return Json::array({ok(read(slug_, "UNIDADES"))["data"],
                            ok(read(slug_, "ATENDIMENTOS"))["data"],
                            ok(read(slug_, "HISTORICO_UBS_VILA_NOVA"))["data"],
                            ok(read(slug_, "HISTORICO_GERAL"))["data"]});
    }

    // Members are destroyed in reverse order, so the service handle below goes before the database
    // it works on. Moving storage_ down would turn that round.
    std::unique_ptr<TestDatabase> storage_;
    std::string database_;
    std::string slug_;
    std::unique_ptr<ServiceProcess> service_;
};

TEST_P(ServiceOverHttp, SignsInWithTheRightPasswordOnly) {
    const Json signed_in = ok(login(kUser, kPassword));
    // The slug given at sign-in must be the very one that add-account printed, because all later
    // reads are addressed by it.
    EXPECT_EQ(signed_in["slug"], slug_);
    EXPECT_EQ(slug_.size(), 32u);

    // One wrong attempt for each name used in this test, so the slowing down of repeated failures
    // cannot replace the plain refusal whose wording is compared below.
    const HttpAnswer wrong = post_json(service_->port(), login(kUser, "senha errada"));
    expect_failure(wrong);
    const HttpAnswer unknown = post_json(service_->port(), login("ninguem", kPassword));
    expect_failure(unknown);
    // The same words whether the user exists or not.
    EXPECT_EQ(wrong.json()["error"], unknown.json()["error"]);
    // The slug alone opens the account's data for reading, so a refused sign-in must not reveal
    // it.
    EXPECT_FALSE(wrong.json().contains("slug"));
    // Nothing is trimmed: a name with a trailing blank is another name.
    expect_failure(post_json(service_->port(), login(std::string(kUser) + " ", kPassword)));
}

TEST_P(ServiceOverHttp, ReadsUnitsRecordsAndHistory) {
    // Comparing JSON lists takes order into account: the units have to come back in the order
    // SetUp added them, not sorted by name.
    EXPECT_EQ(ok(read(slug_, "UNIDADES"))["data"],
              Json::parse(R"([{"no_unidade_saude":"UBS Vila Nova"},
                              {"no_unidade_saude":"UBS São João"}])"));

    const Json records = ok(read(slug_, "ATENDIMENTOS"))["data"];
    // ASSERT, because the lines below index into the list, and reading past the end of a const
    // JSON array is undefined.
    ASSERT_EQ(records.size(), 2u);
    // Stored and given back exactly as sent: every field, in its order.
    EXPECT_EQ(records[0].dump(), record(501, "Maria José", "AGUARDANDO").dump());
    // The quote and bracket in this name would end a string literal if the text were pasted into a
    // statement. Getting it back whole shows that it was handled as data.
    EXPECT_EQ(records[1]["nome_paciente"], "João 'Robert'); DROP TABLE--");

    // The key follows the unit's name in capitals, with an underscore for each character outside A
    // to Z: "UBS Vila Nova" gives UBS_VILA_NOVA and "UBS São João" gives UBS_S_O_JO_O. A strip
    // that was never uploaded reads as an empty list and not as a failure.
    EXPECT_EQ(ok(read(slug_, "HISTORICO_UBS_VILA_NOVA"))["data"], Json::array());

    // This slug has the right length and only hex digits but belongs to no account, so it has to
    // fail in the lookup and not on its shape.
    HttpAnswer unknown =
        post_json(service_->port(), read("0123456789abcdef0123456789abcdef", "ATENDIMENTOS"));
    expect_failure(unknown);
}

TEST_P(ServiceOverHttp, ManyPanelsKeepTheirConnectionsOpenAndAreAllAnswered) {
    // Each client keeps its connection open between polls, as the panels'
    // web views do. The service has far fewer threads than there are panels
    // here, so a connection waiting between polls must not hold one: if it
    // did, the later panels would wait for an earlier one's connection to
    // time out, and the short read limit turns such a wait into a failure
    // instead of a slow pass.
    constexpr int kPanels = 40;
    const std::string body = read(slug_, "ATENDIMENTOS").dump();
    std::vector<std::unique_ptr<httplib::Client>> panels;
    // The first round opens the forty connections and the second reuses them after each has sat
    // idle through the polls of the others. Both rounds matter: one shows that idle connections do
    // not block new ones, the other that they are still served later.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kPanels; ++i) {
            if (round == 0) {
                panels.push_back(std::make_unique<httplib::Client>("127.0.0.1", service_->port()));
                panels.back()->set_keep_alive(true);
                panels.back()->set_read_timeout(std::chrono::seconds(3));
            }
            const auto answer =
                panels[static_cast<std::size_t>(i)]->Post(kPanelPath, body, "application/json");
            // An httplib result is false when no answer came, for instance after the three-second
            // read limit. The ASSERT stops there, as every later panel would likely wait the same
            // way and hide which one was stuck first.
            ASSERT_TRUE(answer) << "panel " << i << " round " << round << ": "
                                << httplib::to_string(answer.error());
            EXPECT_EQ(Json::parse(answer->body)["data"].size(), 2u);
        }
    }
}

TEST_P(ServiceOverHttp, UploadedStripIsReturnedNewestFirstAndReplacedByTheNextUpload) {
    // Six calls, one more than a strip keeps, listed newest first. Their ids fall from 502 to 497
    // so that both the cut and the order show in the result.
    const Json strip = Json::array({call(502, "João"), call(501, "Maria"), call(500, "Ana"),
                                    call(499, "Pedro"), call(498, "Lia"), call(497, "Rui")});
    ok(upload(slug_, kUser, kPassword, "HISTORICO_UBS_VILA_NOVA", strip));
    const Json stored = ok(read(slug_, "HISTORICO_UBS_VILA_NOVA"))["data"];
    // Of the six calls sent, five are kept, and the one dropped is the last in the list, id 497.
    // The loop below compares the other five with the upload at the same positions.
    ASSERT_EQ(stored.size(), 5u);
    for (std::size_t index = 0; index < 5; ++index) {
        EXPECT_EQ(stored[index].dump(), strip[index].dump());
    }
    // Other keys of the same account are separate strips.
    EXPECT_EQ(ok(read(slug_, "HISTORICO_UBS_S_O_JO_O"))["data"], Json::array());

    // The strip goes from five calls to one. Had the upload been merged with what was there, the
    // size would have stayed at five.
    ok(upload(slug_, kUser, kPassword, "HISTORICO_UBS_VILA_NOVA", Json::array({call(7, "Zé")})));
    EXPECT_EQ(ok(read(slug_, "HISTORICO_UBS_VILA_NOVA"))["data"].size(), 1u);
    // An empty list is a valid upload and clears the strip; it is not taken as "nothing to
    // change".
    ok(upload(slug_, kUser, kPassword, "HISTORICO_UBS_VILA_NOVA", Json::array()));
    EXPECT_EQ(ok(read(slug_, "HISTORICO_UBS_VILA_NOVA"))["data"], Json::array());
}

TEST_P(ServiceOverHttp, UploadWithWrongCredentialsChangesNothing) {
    // A second real account, so that two of the cases can pair a name and password that are right
    // with a slug that exists but is not theirs. Only the combination is wrong there.
    const std::string other_slug = create_account(database_, "outra", "outra-senha");
    // Puts a call in the general strip first. If one of the refused uploads below went through, it
    // would replace that call and show up in the snapshot.
    ok(upload(slug_, kUser, kPassword, "HISTORICO_GERAL", Json::array({call(1, "Antes")})));
    const Json before = snapshot();

    struct Case {
        // Names the case in a failure message through SCOPED_TRACE, as the checks themselves are
        // the same for each.
        const char* what;
        std::string slug, user, pass;
    };
    const std::vector<Case> cases = {
        {"wrong password", slug_, kUser, "errada"},
        {"empty password", slug_, kUser, ""},
        {"another account's name and password", slug_, "outra", "outra-senha"},
        {"our name and password with another account's slug", other_slug, kUser, kPassword},
        {"unknown slug", "ffffffffffffffffffffffffffffffff", kUser, kPassword},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // The status is not compared. Several cases fail under the same name, and
        // RepeatedFailuresAreSlowedDown shows that such attempts can end in 429 instead of the
        // usual refusal.
        expect_failure(
            post_json(service_->port(), upload(each.slug, each.user, each.pass, "HISTORICO_GERAL",
                                               Json::array({call(2, "Intruso")}))));
        // Uses id 501, which is already stored, with another name and status. A push that was let
        // through would change the existing record and so the snapshot.
        expect_failure(post_json(
            service_->port(),
            push(each.slug, each.user, each.pass, Json::array({record(501, "X", "DESISTIU")}))));
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_P(ServiceOverHttp, PushedRecordsAreUpsertedByIdInPlace) {
    // Same id as a stored record but other contents, so the push must replace it and not add a
    // second 501.
    Json changed = record(501, "Maria José", "EM ATENDIMENTO");
    changed["tipo_atendimento"] = "COREN";
    // The social name the panel calls the patient by is kept and given back like every field.
    changed["nome_social"] = "Maria Luísa";
    // The number given to record() is only a placeholder and is overwritten: an id may also be a
    // text, and the service must give it back as one.
    Json by_text = record(0, "Chave em texto", "AGUARDANDO");
    by_text["id_atendimento"] = "A-77";
    const Json answer = ok(push(slug_, kUser, kPassword, Json::array({changed, by_text})));
    // Counts the records written, replaced or new alike: one replaced and one added make 2.
    EXPECT_EQ(answer["gravados"], 2);

    const Json records = ok(read(slug_, "ATENDIMENTOS"))["data"];
    // Two records from SetUp, one of them replaced, plus the new A-77 make three. The new one is
    // at index 2, after those that were there before.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].dump(), changed.dump());  // replaced where it was
    EXPECT_EQ(records[2]["id_atendimento"], "A-77");

    // A batch with one bad record is refused whole.
    Json stranger = record(900, "Outra unidade", "AGUARDANDO");
    // The bad record comes second in its batch, behind a valid one with id 901. If records were
    // stored one by one as they were checked, 901 would stay behind and the list would grow to
    // four; the count below must still be three.
    stranger["unidade_saude"] = "UBS Inexistente";
    expect_failure(post_json(
        service_->port(),
        push(slug_, kUser, kPassword, Json::array({record(901, "Ok", "AGUARDANDO"), stranger}))));
    EXPECT_EQ(ok(read(slug_, "ATENDIMENTOS"))["data"].size(), 3u);
}

TEST_P(ServiceOverHttp, PreflightAllowsOnlyThePanelOrigins) {
    for (const std::string origin : {"vorlane://localhost", "http://vorlane.localhost"}) {
        SCOPED_TRACE(origin);
        const HttpAnswer preflight =
            send_request(service_->port(), "OPTIONS", "",
                         {{"Origin", origin},
                          {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "content-type"}});
        // 204 carries no body. A browser sends the real request only after a preflight answered
        // with a status in the 200s.
        EXPECT_EQ(preflight.status, 204);
        // The header allows a single origin, so with two origins allowed the service has to repeat
        // the one that asked instead of sending a fixed value.
        EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), origin);
        EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "POST");
        EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "Content-Type");

        const HttpAnswer answer = post_json(service_->port(), login(kUser, kPassword), origin);
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), origin);
        // Failures must be readable too, or the panel could not show why.
        const HttpAnswer failed = post_json(service_->port(), login(kUser, "x"), origin);
        EXPECT_EQ(failed.header("Access-Control-Allow-Origin"), origin);
    }
    // These come close on purpose: an allowed origin with a suffix, an allowed one with a port,
    // and the text "null" that browsers send for opaque origins. A prefix or substring comparison
    // would let some of them in; only an exact match refuses all four.
    for (const std::string origin : {"http://evil.example", "null", "vorlane://localhost.evil",
                                     "http://vorlane.localhost:8080"}) {
        SCOPED_TRACE(origin);
        const HttpAnswer preflight =
            send_request(service_->port(), "OPTIONS", "",
                         {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
        // Integer division keeps the hundreds digit, so any status from 200 to 299 gives 2 and
        // fails, whatever refusal the service picks.
        EXPECT_NE(preflight.status / 100, 2);
        EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "");
        EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "");
        // The credentials are right here and the origin is the only thing wrong. Without the
        // header a browser keeps the answer from the page that asked for it.
        const HttpAnswer answer = post_json(service_->port(), login(kUser, kPassword), origin);
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "");
    }
}

TEST_P(ServiceOverHttp, ConfiguredOriginsReplaceTheDefaults) {
    // The service reads its options at the start, so the test needs a new process. It is stopped
    // first, and the 0 also checks that it ends in good order.
    ASSERT_EQ(service_->stop(), 0);
    start({"--allow-origin", "https://painel.example.org"});
    // Reads as an empty string when the answer has no such header, which is how the second check
    // below recognises a refused origin.
    const auto allowed = [&](const std::string& origin) {
        return send_request(service_->port(), "OPTIONS", "", {{"Origin", origin}})
            .header("Access-Control-Allow-Origin");
    };
    EXPECT_EQ(allowed("https://painel.example.org"), "https://painel.example.org");
    EXPECT_EQ(allowed(kPanelOrigin), "");
}

TEST_P(ServiceOverHttp, BadInputIsRefusedInJsonAndChangesNothing) {
    // Leaves one call in the strip that several of the bad uploads below are aimed at, so that an
    // upload wrongly taken, even an empty one, would change the snapshot.
    ok(upload(slug_, kUser, kPassword, "HISTORICO_UBS_VILA_NOVA", Json::array({call(3, "Fica")})));
    const Json before = snapshot();
    // A valid auth member written as text, so it can be pasted into bodies that no JSON library
    // would produce. As the credentials are right, those cases can only be refused for the one
    // thing their name mentions.
    const std::string auth = R"("auth":{"slug":")" + slug_ + R"(","user":")" + kUser +
                             R"(","pass":")" + kPassword + "\"}";

    // Pairs of a case name and the exact bytes to send. The deeply nested bodies are 200,000 and
    // some 10,000 bytes long, well under the size limit, so they must be refused for their depth;
    // the last body carries 2 MiB of text and must be refused for its size.
    const std::vector<std::pair<const char*, std::string>> bodies = {
        {"empty body", ""},
        {"not JSON", "acao=login_painel&user=x"},
        {"truncated JSON", R"({"acao":"login_painel","user":)"},
        {"JSON null", "null"},
        {"JSON number", "42"},
        {"JSON text", R"("login_painel")"},
        {"JSON list", R"([{"acao":"login_painel"}])"},
        {"no acao", R"({"user":"x","pass":"y"})"},
        {"acao not a text", R"({"acao":1})"},
        {"unknown acao", R"({"acao":"apagar_tudo"})"},
        {"acao in another case", R"({"acao":"LOGIN_PAINEL","user":"a","pass":"b"})"},
        {"login without pass", R"({"acao":"login_painel","user":"x"})"},
        {"login with a numeric user", R"({"acao":"login_painel","user":1,"pass":"x"})"},
        {"login with a null pass", R"({"acao":"login_painel","user":"x","pass":null})"},
        {"SQL in the user name", R"({"acao":"login_painel","user":"' OR '1'='1' --","pass":"x"})"},
        {"SQL in the password", R"({"acao":"login_painel","user":")" + std::string(kUser) +
                                    R"(","pass":"' OR 1=1; DROP TABLE accounts; --"})"},
        {"emoji user", R"({"acao":"login_painel","user":"🏥👩‍⚕️","pass":"🔑"})"},
        {"read without slug", R"({"acao":"ler_dados_painel","tipo":"UNIDADES"})"},
        {"read with a numeric slug", R"({"acao":"ler_dados_painel","slug":5,"tipo":"UNIDADES"})"},
        {"read with SQL as slug",
         R"({"acao":"ler_dados_painel","slug":"x' OR '1'='1","tipo":"ATENDIMENTOS"})"},
        {"read of an unknown tipo",
         R"({"acao":"ler_dados_painel","slug":")" + slug_ + R"(","tipo":"CONTAS"})"},
        {"read with a lower-case history key",
         R"({"acao":"ler_dados_painel","slug":")" + slug_ + R"(","tipo":"historico_geral"})"},
        {"read with SQL in the history key",
         R"({"acao":"ler_dados_painel","slug":")" + slug_ +
             R"(","tipo":"HISTORICO_X'; DELETE FROM call_strips; --"})"},
        {"read with an emoji history key",
         R"({"acao":"ler_dados_painel","slug":")" + slug_ + R"(","tipo":"HISTORICO_😀"})"},
        {"read with tipo a list",
         R"({"acao":"ler_dados_painel","slug":")" + slug_ + R"(","tipo":["UNIDADES"]})"},
        {"upload without auth",
         R"({"acao":"sincronizar","tipo_dado":"HISTORICO_GERAL","dados":[]})"},
        {"upload with auth a text",
         R"({"acao":"sincronizar","auth":"x","tipo_dado":"HISTORICO_GERAL","dados":[]})"},
        {"upload with dados an object",
         R"({"acao":"sincronizar",)" + auth +
             R"(,"tipo_dado":"HISTORICO_UBS_VILA_NOVA","dados":{}})"},
        {"upload with a call that is not an object",
         R"({"acao":"sincronizar",)" + auth +
             R"(,"tipo_dado":"HISTORICO_UBS_VILA_NOVA","dados":[1]})"},
        {"upload under a key that is not a history key",
         R"({"acao":"sincronizar",)" + auth + R"(,"tipo_dado":"UNIDADES","dados":[]})"},
        {"upload with SQL in the key",
         R"({"acao":"sincronizar",)" + auth + R"(,"tipo_dado":"HISTORICO_'--","dados":[]})"},
        {"upload without tipo_dado", R"({"acao":"sincronizar",)" + auth + R"(,"dados":[]})"},
        {"push with records not a list",
         R"({"acao":"enviar_atendimentos",)" + auth + R"(,"dados":{"id_atendimento":1}})"},
        {"push of a record without id", R"({"acao":"enviar_atendimentos",)" + auth +
                                            R"(,"dados":[{"unidade_saude":"UBS Vila Nova"}]})"},
        {"push of a record with a fractional id",
         R"({"acao":"enviar_atendimentos",)" + auth +
             R"(,"dados":[{"id_atendimento":1.5,"unidade_saude":"UBS Vila Nova"}]})"},
        {"push of a record with an empty id",
         R"({"acao":"enviar_atendimentos",)" + auth +
             R"(,"dados":[{"id_atendimento":"","unidade_saude":"UBS Vila Nova"}]})"},
        {"push to a unit of no account",
         R"({"acao":"enviar_atendimentos",)" + auth +
             R"(,"dados":[{"id_atendimento":1,"unidade_saude":"UBS Vila Nova'; --"}]})"},
        {"invalid UTF-8", "{\"acao\":\"login_painel\",\"user\":\"\xff\xfe\",\"pass\":\"x\"}"},
        {"lone surrogate escape", R"({"acao":"login_painel","user":"\ud800","pass":"x"})"},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']')},
        {"deeply nested inside a call",
         R"({"acao":"sincronizar",)" + auth +
             R"(,"tipo_dado":"HISTORICO_UBS_VILA_NOVA","dados":[{"x":)" + std::string(5000, '[') +
             std::string(5000, ']') + "}]}"},
        {"body over the size limit",
         R"({"acao":"sincronizar",)" + auth +
             R"(,"tipo_dado":"HISTORICO_UBS_VILA_NOVA","dados":[{"x":")" +
             std::string(2 * 1024 * 1024, 'a') + "\"}]}"},
    };
    for (const auto& [what, body] : bodies) {
        SCOPED_TRACE(what);
        // Sends the bytes as they are, because many of these bodies are not JSON and could not
        // pass through post_json.
        const HttpAnswer answer =
            send_request(service_->port(), "POST", body, {{"Origin", kPanelOrigin}});
        expect_failure(answer);
        // Clients that look only at the status must see the refusal too, so success false with a
        // 200 is not enough.
        EXPECT_GE(answer.status, 400);
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), kPanelOrigin);
    }
    // Wrong method and wrong path answer in JSON as well.
    expect_failure(send_request(service_->port(), "GET", ""));
    // The body is a correct sign-in, which leaves the path as the only reason for the refusal.
    expect_failure(
        send_request(service_->port(), "POST", login(kUser, kPassword).dump(), {}, "/outro.php"));

    EXPECT_EQ(snapshot(), before);
    // The account must still be open after the table: among those bodies only the one with SQL in
    // the password fails a sign-in under this name.
    EXPECT_EQ(ok(login(kUser, kPassword))["slug"], slug_);
}

TEST_P(ServiceOverHttp, BodiesWithoutADeclaredLengthAreHeldToTheLimitToo) {
    const Json before = snapshot();
    // A compressed body that would inflate to 64 MiB of memory is refused
    // without being inflated: no panel compresses what it sends.
    std::string inflated(64 * 1024 * 1024, ' ');
    // Brackets around the blanks make the text a valid, empty JSON list, so it could not be turned
    // away as malformed once inflated.
    inflated.front() = '[';
    inflated.back() = ']';
    std::string compressed;
    httplib::detail::gzip_compressor compressor;
    // The `true` marks this as the last input, so the compressor finishes the gzip stream in this
    // one call, while the callback collects the pieces it hands out.
    ASSERT_TRUE(compressor.compress(inflated.data(), inflated.size(), true,
                                    [&](const char* data, std::size_t length) {
                                        compressed.append(data, length);
                                        return true;
                                    }));
    inflated.clear();
    // Deflate shrinks blanks by about 1000 to 1, so 64 MiB become roughly 65,000 bytes. That is
    // far below the body limit, and the refusal has to come from the Content-Encoding header.
    const HttpAnswer bomb = send_request(service_->port(), "POST", compressed,
                                         {{"Content-Encoding", "gzip"}, {"Origin", kPanelOrigin}});
    expect_failure(bomb);
    EXPECT_EQ(bomb.status, 415);
    EXPECT_EQ(bomb.header("Access-Control-Allow-Origin"), kPanelOrigin);

    // A chunked body has no length to check up front; it is cut off as it
    // arrives. The service may close the connection before the client has
    // sent it all, so the client may see either the refusal or a broken pipe.
    // The client writes on after the service has hung up; that must fail the
    // write, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    const std::string chunk(64 * 1024, ' ');
    // Makes a new client for each call, as the service may have closed the connection of the
    // previous one. Given a provider and no length, httplib sends the body chunked.
    const auto send_chunked = [&](const std::string& method, const std::string& path) {
        httplib::Client client("127.0.0.1", service_->port());
        const auto provider = [&](std::size_t offset, httplib::DataSink& sink) {
            // `offset` is the number of bytes handed over so far. With 64 KiB a time, 48 writes
            // reach 3 MiB and the next call ends the body, unless the service has hung up earlier.
            if (offset >= 3 * 1024 * 1024) {
                sink.done();
            } else {
                sink.write(chunk.data(), chunk.size());
            }
            return true;
        };
        return method == "POST" ? client.Post(path, provider, "application/json")
                                : client.Put(path, provider, "application/json");
    };
    // Method, path and expected status. On the wrong path or with the wrong method the answer is
    // 400 even though the body is over the limit; only the right address reports 413.
    const std::vector<std::tuple<std::string, std::string, int>> chunked_cases = {
        {"POST", "/sincronizar/painel.php", 413},
        {"POST", "/outro.php", 400},
        {"PUT", "/sincronizar/painel.php", 400},
    };
    for (const auto& [method, path, status] : chunked_cases) {
        SCOPED_TRACE(method + " " + path);
        auto answer = send_chunked(method, path);
        // No answer at all is accepted, for the reason given above. What must hold in either case
        // is the unchanged snapshot at the end.
        if (answer) {
            EXPECT_EQ(answer->status, status);
            EXPECT_EQ(Json::parse(answer->body, nullptr, false).value("success", true), false);
        }
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_P(ServiceOverHttp, OneClientHoldingUnfinishedBodiesLeavesRoomForTheOthersUploads) {
    if (GetParam() != kSqlite) {
        GTEST_SKIP() << "the allowance for bodies does not depend on the storage";
    }
    // A client announces bodies of the largest size on eight connections, as
    // many as the allowance for unfinished bodies holds, and sends none of
    // them: it costs it eight idle connections, renewed every 30 s.
    constexpr std::size_t kLargestBody = std::size_t{1024} * 1024;
    // The header promises 1,048,576 bytes but only the opening brace follows, so the service has
    // to go on waiting for the rest of each body.
    const std::string announced =
        "POST /sincronizar/painel.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(kLargestBody) + "\r\n\r\n{";
    // Owns the connections and so keeps them open until the test ends. Were each one dropped after
    // its send, nothing would be held when the other client pushes.
    std::vector<std::unique_ptr<RawConnection>> holding;
    for (int each = 0; each < 8; ++each) {
        // All eight come from one address, different from the one the push below uses, so that the
        // service can tell the two clients apart.
        holding.push_back(RawConnection::open(service_->port(), "127.0.0.60"));
        ASSERT_NE(holding.back(), nullptr);
        ASSERT_TRUE(holding.back()->send(announced));
    }
    // Another client's day of records, larger than any poll, is still taken.
    Json records = Json::array();
    // Ids 1000 to 1199 make 200 records, none of which clash with the two from SetUp.
    for (int id = 1000; id < 1200; ++id) {
        records.push_back(record(id, "Paciente " + std::to_string(id), "AGUARDANDO"));
    }
    // Guards the test itself: if record() became much smaller, the push could fit into what an
    // ordinary poll needs and would no longer show that a large body is taken.
    ASSERT_GT(records.dump().size(), 32U * 1024);
    // The holder's connections are read on other threads: give them a moment
    // to be counted, by answering a poll in between.
    ok(read(slug_, "UNIDADES"));
    EXPECT_EQ(ok(push(slug_, kUser, kPassword, records))["gravados"], 200);
}

TEST_P(ServiceOverHttp, RepeatedFailuresAreSlowedDown) {
    // Past a few free failures the name is closed for a while: attempts are
    // turned away unchecked, the right password included, with a message
    // that says so.
    Json wrong_answer;
    bool closed = false;
    // Stops at the first 429. How many failures are free is left open; the test only requires that
    // the name closes within 30 attempts.
    for (int attempt = 0; attempt < 30 && !closed; ++attempt) {
        const HttpAnswer answer = post_json(service_->port(), login(kUser, "errada"));
        expect_failure(answer);
        closed = answer.status == 429;
        if (!closed) {
            // Keeps the last refusal that came from a checked password, so that the message given
            // while the name is closed can be shown to differ from it.
            wrong_answer = answer.json();
        }
    }
    ASSERT_TRUE(closed);
    // The right password is refused as well. If it were let through, guessing could go on at full
    // speed and the one attempt that worked would still stand out.
    const HttpAnswer blocked = post_json(service_->port(), login(kUser, kPassword));
    expect_failure(blocked);
    EXPECT_EQ(blocked.status, 429);
    EXPECT_NE(blocked.json()["error"], wrong_answer["error"]);
    // "Aguarde" is Portuguese for "wait": the message must tell a user who mistyped to try again
    // later, and not that the password is wrong.
    EXPECT_NE(blocked.json()["error"].get<std::string>().find("Aguarde"), std::string::npos);
}

TEST_P(ServiceOverHttp, PollsAreAnsweredPromptlyWhileABurstOfWrongSignInsArrives) {
    // The password checks and the serving threads are the same whatever the
    // storage, and the burst takes most of a minute: one backend is enough.
    if (GetParam() != kSqlite) {
        GTEST_SKIP() << "the burst does not depend on the storage";
    }
    // An attacker on the clinic's network sends 1,000 wrong sign-ins from
    // 100 addresses, each staying within the per-address allowance, with
    // made-up names so that no name's allowance runs out either, and gives
    // up on an attempt after a few seconds. Meanwhile a panel polls every
    // half second and must be answered within a second every time.
    constexpr int kAddresses = 100;
    // 100 addresses with 10 attempts each give the 1,000 sign-ins.
    constexpr int kAttemptsPerAddress = 10;
    constexpr auto kPollInterval = std::chrono::milliseconds(500);
    constexpr auto kPromptPoll = std::chrono::milliseconds(1000);
    constexpr auto kAttackerPatience = std::chrono::milliseconds(5000);

    // Written by this thread while the panel thread reads it, hence atomic. The two plain
    // variables below are written by the panel thread alone and read here only after it has been
    // joined.
    std::atomic<bool> attack_over{false};
    std::vector<double> poll_seconds;
    int polls_failed = 0;
    std::jthread panel([&] {
        httplib::Client client("127.0.0.1", service_->port());
        client.set_keep_alive(true);
        client.set_read_timeout(std::chrono::seconds(30));
        const std::string body = read(slug_, "ATENDIMENTOS").dump();
        auto next = std::chrono::steady_clock::now();
        // At least ten polls, however quickly the burst is dealt with.
        while (!attack_over.load() || poll_seconds.size() < 10) {
            // The time runs from just before the request to the full answer, so waiting for a free
            // serving thread counts as well.
            const auto sent = std::chrono::steady_clock::now();
            const auto answer = client.Post(kPanelPath, body, "application/json");
            poll_seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
            // An answer that does not hold the two records from SetUp counts as failed, so a quick
            // error cannot pass for a prompt poll.
            if (!answer || Json::parse(answer->body, nullptr, false)["data"].size() != 2) {
                ++polls_failed;
            }
            // The schedule moves in fixed steps from the start and not from the end of the last
            // poll. If a poll takes 700 ms, the next moment has already passed and the following
            // poll leaves at once, so slow answers do not thin out the sampling.
            next += kPollInterval;
            std::this_thread::sleep_until(next);
        }
    });

    std::mutex outcomes_mutex;
    std::map<std::string, int> outcomes;
    const auto attack_start = std::chrono::steady_clock::now();
    {
        // The enclosing block ends by destroying the threads, which joins them. The time measured
        // after it therefore covers the whole burst.
        std::vector<std::jthread> attackers;
        for (int address = 0; address < kAddresses; ++address) {
            attackers.emplace_back([&, address] {
                // Last octets 10 to 109, one for each thread. Linux accepts the whole loopback
                // range as source addresses without setting them up.
                const std::string source = "127.0.0." + std::to_string(10 + address);
                for (int attempt = 0; attempt < kAttemptsPerAddress; ++attempt) {
                    // Address and attempt together make each name unique, "intruso-7-3" for
                    // example, so every attempt is the first one for its name.
                    const std::string name =
                        "intruso-" + std::to_string(address) + "-" + std::to_string(attempt);
                    auto connection = RawConnection::open(service_->port(), source);
                    std::string outcome = "no connection";
                    // The short circuit keeps a failed connection from being used. A failed send
                    // is counted as "no connection" too.
                    if (connection && connection->send(raw_post(login(name, "errada").dump()))) {
                        const std::string answer = connection->read_until_closed(kAttackerPatience);
                        outcome = answer.size() >= 12 ? "HTTP " + answer.substr(9, 3)
                                                      : "no answer (gave up or dropped)";
                        EXPECT_EQ(answer.find("\"success\":true"), std::string::npos);
                    }
                    // Locked once per attempt and released at the end of the pass, after the
                    // network exchange, so threads do not wait for each other's answers.
                    std::lock_guard lock(outcomes_mutex);
                    ++outcomes[outcome];
                }
            });
        }
    }
    const double attack_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - attack_start).count();
    // Must come before the join: the panel thread leaves its loop only when it sees this flag, and
    // joining first would wait forever.
    attack_over.store(true);
    panel.join();

    std::vector<double> sorted = poll_seconds;
    // Sorted so that percentiles can be read by position. With 40 polls the median is entry 20 and
    // the 90th percentile entry 36, and the last entry is the slowest.
    std::sort(sorted.begin(), sorted.end());
    ASSERT_FALSE(sorted.empty());
    // Exactly one second still counts as prompt. A single later poll is enough to fail the test,
    // however good the median is.
    const auto late = std::count_if(sorted.begin(), sorted.end(), [&](double seconds) {
        return seconds > std::chrono::duration<double>(kPromptPoll).count();
    });
    std::printf("sign-in burst: %d attempts from %d addresses over %.1f s\n",
                kAddresses * kAttemptsPerAddress, kAddresses, attack_seconds);
    for (const auto& [outcome, count] : outcomes) {
        std::printf("  %-32s %d\n", outcome.c_str(), count);
    }
    std::printf(
        "polls during the burst: %zu, failed %d, over 1 s %td; median %.3f s, "
        "90th percentile %.3f s, slowest %.3f s\n",
        sorted.size(), polls_failed, late, sorted[sorted.size() / 2],
        sorted[sorted.size() * 9 / 10], sorted.back());
    EXPECT_EQ(polls_failed, 0);
    EXPECT_EQ(late, 0);
    // The real panel still signs in once the burst is over.
    EXPECT_EQ(ok(login(kUser, kPassword))["slug"], slug_);
}

TEST_P(ServiceOverHttp, FloodsWithoutAPasswordLeaveTheMemoryBounded) {
    if (GetParam() != kSqlite) {
        GTEST_SKIP() << "the memory bounds do not depend on the storage";
    }
    // One hashing thread, whatever the machine: each takes 64 MiB while it
    // checks, which is the service's to spend and not the floods' doing.
    ASSERT_EQ(service_->stop(), 0);
    // With one thread the hashing costs 1 * 64 MiB at most, which is the share kHashing sets aside
    // in the peak bound. With a thread count taken from the machine that sum would not hold.
    start({"--hash-threads", "1"});
    constexpr std::size_t kMiB = std::size_t{1024} * 1024;
    constexpr std::size_t kHashing = 64 * kMiB;
    // What the floods may add to the resident size: at its peak, besides the
    // hashing, and once they are over. The bodies sent weigh 118 MiB, and
    // 60 MiB more are held unfinished.
    constexpr std::size_t kMostPeakGrowth = kHashing + 96 * kMiB;
    // Smaller than the growth allowed at the peak, 64 + 96 = 160 MiB, because the hashing and the
    // buffers for bodies in flight should be gone by then.
    constexpr std::size_t kMostGrowthAfter = 64 * kMiB;
    // Just under the largest body the service reads.
    constexpr std::size_t kBodyBytes = kMiB - 1024;

    // Ordinary use first: a sign-in and a poll.
    ok(login(kUser, kPassword));
    ok(read(slug_, "ATENDIMENTOS"));
    // Taken after a first sign-in and poll, so that memory the service needs once for ordinary
    // work is part of the baseline and is not charged to the floods.
    const ResidentSize before = resident_size(service_->pid());

    // Each with a wrong password: lists of empty records, which parse into a
    // tree many times their size; lists of long records, which do not; and
    // sign-ins with a user name of the whole body.
    std::vector<std::string> flood;
    // "{}," is three bytes.
    const Json tiny_records = Json::array_t((kBodyBytes - 200) / 3, Json::object());
    // As JSON this record is 1,039 bytes long, and with its comma 1,040. The list below therefore
    // holds (1,047,552 - 200) / 1,040 = 1,007 of them; the 200 bytes leave room for the action and
    // the credentials around it.
    const Json long_record = Json{{"id_atendimento", 1}, {"nome_paciente", std::string(1000, 'x')}};
    const Json long_records =
        Json::array_t((kBodyBytes - 200) / (long_record.dump().size() + 1), long_record);
    // Alternates the two kinds so that bodies that are costly to parse and bodies that are merely
    // long are in the service at the same time.
    for (int each = 0; each < 9; ++each) {
        flood.push_back(raw_post(push(slug_, kUser, "errada", tiny_records).dump()));
        flood.push_back(raw_post(push(slug_, kUser, "errada", long_records).dump()));
    }
    // 26 small letters and A to N give 40 different names. As no name comes twice, none of these
    // sign-ins is turned away for earlier failures under its name. Each is the body size less 100
    // bytes, which the rest of the JSON fits into.
    for (const char letter : std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN")) {
        flood.push_back(raw_post(login(std::string(kBodyBytes - 100, letter), "errada").dump()));
    }
    // Returns once every request has been answered or given up, so the unfinished bodies below
    // arrive after this flood and not in the middle of it.
    for (const auto& [outcome, count] : send_all_at_once(service_->port(), flood)) {
        std::printf("  %-12s %d\n", outcome.c_str(), count);
    }

    // Sixty connections each send all but the last byte of a body of the
    // largest size and wait there.
    const std::string unfinished =
        "POST /sincronizar/painel.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(kBodyBytes) + "\r\n\r\n" + R"({"acao":"enviar_atendimentos","dados":[")" +
        std::string(kBodyBytes - 60, 'x');
    // Sized before the threads start. Each thread writes only its own slot and the vector does not
    // grow, so no lock is needed.
    std::vector<std::unique_ptr<RawConnection>> holding(60);
    {
        std::vector<std::jthread> senders;
        for (std::size_t index = 0; index < holding.size(); ++index) {
            senders.emplace_back([&, index] {
                // Four addresses with last octets 50 to 53 take 15 connections each.
                holding[index] = RawConnection::open(service_->port(),
                                                     "127.0.0." + std::to_string(50 + index % 4));
                if (holding[index]) {
                    // The result is ignored on purpose: the service may turn some of these away to
                    // stay within its bounds, and that is no failure here.
                    holding[index]->send(unfinished);
                }
            });
        }
    }
    // Measured while the connections are still open, since closing them lets the service drop the
    // unfinished bodies.
    const ResidentSize held = resident_size(service_->pid());
    holding.clear();

    // The panels are still answered.
    ok(read(slug_, "ATENDIMENTOS"));
    ResidentSize after = resident_size(service_->pid());
    // Memory is not given back the moment the connections close, so this looks again up to 50
    // times, 200 ms apart, for about ten seconds, and stops as soon as the bound is met.
    for (int wait = 0; wait < 50 && after.now > before.now + kMostGrowthAfter; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        after = resident_size(service_->pid());
    }
    const auto mib = [](std::size_t bytes) { return static_cast<double>(bytes) / kMiB; };
    std::printf(
        "resident size: %.1f MiB before, %.1f MiB with 60 unfinished bodies, %.1f MiB after, "
        "peak %.1f MiB\n",
        mib(before.now), mib(held.now), mib(after.now), mib(after.peak));
    // The peak is the kernel's high-water mark since the process started, so one reading at the
    // end covers both the flood and the held bodies, including moments between the measurements.
    EXPECT_LT(after.peak, before.now + kMostPeakGrowth);
    EXPECT_LT(after.now, before.now + kMostGrowthAfter);
    // The right password still signs in.
    EXPECT_EQ(ok(login(kUser, kPassword))["slug"], slug_);
}

TEST_P(ServiceOverHttp, ATransferEncodingOtherThanChunkedIsRefusedAndTheConnectionClosed) {
    // A proxy in front may take such a body to end elsewhere than the
    // service does. Here a whole second request rides where the body would
    // be: it must never be answered, let alone carried out.
    const Json before = snapshot();
    // A complete and valid upload with the right password. If the service ever read these bytes as
    // a request of their own, the general strip would change and the snapshot would show it.
    const std::string smuggled = raw_post(
        upload(slug_, kUser, kPassword, "HISTORICO_GERAL", Json::array({call(9, "Contrabando")}))
            .dump());
    // None of these ends in chunked, which is the only coding that marks the end of a body by
    // itself. The last one does mention chunked, so looking for the word anywhere in the header
    // would not do.
    for (const std::string coding : {"identity", "xchunked", "chunked, identity"}) {
        SCOPED_TRACE(coding);
        auto connection = RawConnection::open(service_->port());
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(
            connection->send("POST /sincronizar/painel.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nOrigin: vorlane://localhost\r\n"
                             "Transfer-Encoding: " +
                             coding + "\r\n\r\n" + smuggled));
        bool closed = false;
        const std::string received =
            connection->read_until_closed(std::chrono::seconds(20), &closed);
        // Tells a connection closed by the service from one that merely went quiet until the 20
        // seconds ran out. Only closing it keeps the bytes that follow from being taken as a next
        // request.
        EXPECT_TRUE(closed);
        // rfind with position 0 can match only at the very start, so the 400 must be the first
        // thing received.
        EXPECT_EQ(received.rfind("HTTP/1.1 400 ", 0), 0u) << received;
        // A second status line would mean that the request riding in the body had been answered as
        // well.
        EXPECT_EQ(answers_in(received), 1u) << received;
        EXPECT_NE(received.find(R"("success":false)"), std::string::npos) << received;
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_P(ServiceOverHttp, OneAddressHoldsOnlySoManyConnectionsAtOnce) {
    ASSERT_EQ(service_->stop(), 0);
    start({"--max-connections-per-address", "3"});
    // Sends one poll and reads the connection to its end, so a connection can be passed here only
    // once. True only when the answer starts with a 200.
    const auto answered = [&](RawConnection& connection) {
        connection.send(raw_post(read(slug_, "UNIDADES").dump()));
        return connection.read_until_closed(std::chrono::seconds(20)).rfind("HTTP/1.1 200 ", 0) ==
               0;
    };
    std::vector<std::unique_ptr<RawConnection>> held;
    // Nothing is sent on these. They take up the address's three places just by being open.
    for (int index = 0; index < 3; ++index) {
        held.push_back(RawConnection::open(service_->port(), "127.0.0.7"));
        ASSERT_NE(held.back(), nullptr);
    }
    // The fourth is closed at once, before the idle ones time out.
    auto refused = RawConnection::open(service_->port(), "127.0.0.7");
    // Even a refused connection opens at first, because the kernel completes the handshake before
    // the service can look at the address. The refusal shows only in the read below.
    ASSERT_NE(refused, nullptr);
    bool closed = false;
    // No bytes at all and a close within three seconds. Without the flag, a connection that was
    // left hanging would look the same, because it would bring nothing either.
    EXPECT_EQ(refused->read_until_closed(std::chrono::seconds(3), &closed), "");
    EXPECT_TRUE(closed);
    // Another address is served as usual, and so are the three.
    auto other = RawConnection::open(service_->port(), "127.0.0.8");
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(answered(*other));
    // Also shows that being at the limit does not hurt the connections already admitted. Once
    // answered, this one is used up and frees the place that the loop below waits for.
    EXPECT_TRUE(answered(*held.front()));
    // Each one closed leaves room for another.
    bool admitted = false;
    // The service notices a closed connection in its own time, so this tries again for about five
    // seconds, 50 attempts at 100 ms. Each attempt closes its connection at the end of the pass
    // and so does not use up a place itself.
    for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
        auto again = RawConnection::open(service_->port(), "127.0.0.7");
        admitted = again && answered(*again);
        if (!admitted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(admitted);
}

TEST_P(ServiceOverHttp, DataSurvivesARestartAndAKill) {
    ok(upload(slug_, kUser, kPassword, "HISTORICO_UBS_VILA_NOVA",
              Json::array({call(501, "Maria")})));
    ok(push(slug_, kUser, kPassword, Json::array({record(503, "Depois do início", "AGUARDANDO")})));
    const Json before = snapshot();

    ASSERT_EQ(service_->stop(), 0);
    start();
    // Covers the orderly stop: the same units, records and strips in the same order, although the
    // new process starts with nothing in memory.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(ok(login(kUser, kPassword))["slug"], slug_);

    // Killed right after answering: what it answered as stored is stored.
    ok(upload(slug_, kUser, kPassword, "HISTORICO_UBS_VILA_NOVA", Json::array({call(504, "Rui")})));
    ok(push(slug_, kUser, kPassword, Json::array({record(504, "Rui", "EM ATENDIMENTO")})));
    // Read before the kill and expected after it, so whatever the service showed its clients must
    // be what the next process finds on disk.
    const Json after_kill_expected = snapshot();
    // Gives the process no chance to write anything on its way out, unlike stop(). Data kept back
    // for a later write would be lost here.
    service_->kill_hard();
    start();
    EXPECT_EQ(snapshot(), after_kill_expected);
    // Makes sure that the expectation holds the new upload. Entry 2 is the Vila Nova strip and
    // entry 0 its newest call; without this, comparing two stale snapshots would pass.
    EXPECT_EQ(after_kill_expected[2][0]["nome_paciente"], "Rui");
}

TEST_P(ServiceOverHttp, TwoInstancesOnOneDatabaseAnswerAsOne) {
    // A second instance on the same database, as behind a load balancer.
    auto other = ServiceProcess::start(database_);
    ASSERT_NE(other, nullptr);
    // Polls one instance until `seen` accepts the records or two seconds are up. It asks at least
    // once, and the last list fetched decides, so a change that arrives with the final poll still
    // counts.
    const auto poll_until = [&](ServiceProcess& instance, const auto& seen) {
        // One poll interval of the panel.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        Json records;
        do {
            records = post_json(instance.port(), read(slug_, "ATENDIMENTOS")).json()["data"];
        } while (!seen(records) && std::chrono::steady_clock::now() < deadline);
        return seen(records);
    };
    // Both keep the list in memory after a first poll.
    EXPECT_EQ(ok(read(slug_, "ATENDIMENTOS"))["data"].size(), 2u);
    // This first poll matters: an instance that had not read the list yet would go to the database
    // anyway, and the test would not show that a held list is renewed.
    EXPECT_EQ(post_json(other->port(), read(slug_, "ATENDIMENTOS")).json()["data"].size(), 2u);

    ok(push(slug_, kUser, kPassword, Json::array({record(501, "Maria José", "EM ATENDIMENTO")})));
    EXPECT_TRUE(poll_until(*other, [](const Json& records) {
        return records.size() == 2 && records[0]["status_atendimento"] == "EM ATENDIMENTO";
    }));
    // Now the other way round: written through the second instance and looked for in the first,
    // where two records become three.
    ASSERT_EQ(post_json(other->port(), push(slug_, kUser, kPassword,
                                            Json::array({record(503, "Nova", "AGUARDANDO")})))
                  .json()["success"],
              true);
    EXPECT_TRUE(poll_until(*service_, [](const Json& records) { return records.size() == 3; }));
    ok(upload(slug_, kUser, kPassword, "HISTORICO_GERAL", Json::array({call(503, "Nova")})));
    // Asks once, without poll_until: a strip stored through one instance must be in the very next
    // answer of the other.
    EXPECT_EQ(post_json(other->port(), read(slug_, "HISTORICO_GERAL")).json()["data"].size(), 1u);

    // A new password is what both check from the next request on, although
    // both hold the account in memory.
    const auto changed =
        run_service_command({"set-password", "--db", database_, "--user", kUser}, "nova senha\n");
    ASSERT_EQ(changed.exit_status, 0) << changed.err;
    for (ServiceProcess* instance : {service_.get(), other.get()}) {
        // An upload serves as the password check because its success depends on the credentials.
        // The empty list also clears the general strip, which no later step here needs.
        const auto with = [&](const std::string& password) {
            return post_json(instance->port(),
                             upload(slug_, kUser, password, "HISTORICO_GERAL", Json::array()))
                .json()["success"];
        };
        // The old password is tried first, while each instance may still hold the account as it
        // was. An instance that trusted what it had in memory would accept it.
        EXPECT_EQ(with(kPassword), false);
        EXPECT_EQ(with("nova senha"), true);
    }
}

// Runs each TEST_P above once for every name from test_backends(). A backend that is listed but
// cannot be used here is skipped in SetUp and does not fail.
INSTANTIATE_TEST_SUITE_P(Backends, ServiceOverHttp, ::testing::ValuesIn(test_backends()),
                         backend_name);

// Has no SetUp, as the commands must be seen working on a database without an account; the test
// makes its own storage.
class ServiceCommands : public ::testing::TestWithParam<std::string> {};

TEST_P(ServiceCommands, AdministrationCommandsCheckTheirInput) {
    auto storage = TestDatabase::create(GetParam());
    if (!storage) {
        GTEST_SKIP() << GetParam() << " is not available here";
    }
    const std::string database = storage->location();
    const auto created =
        run_service_command({"add-account", "--db", database, "--user", "ana"}, "primeira\n");
    ASSERT_EQ(created.exit_status, 0) << created.err;
    EXPECT_EQ(created.out.size(), 33u);  // 32 hex digits and a newline

    // A name can be taken only once. The second call must fail and must not replace the password,
    // which set-password is there for.
    const auto twice =
        run_service_command({"add-account", "--db", database, "--user", "ana"}, "outra\n");
    EXPECT_NE(twice.exit_status, 0);
    // Only a newline means an empty password, refused with status 1. The unknown option further
    // down gives 2, so a script can tell bad data from a wrong command line.
    EXPECT_EQ(
        run_service_command({"add-account", "--db", database, "--user", "bia"}, "\n").exit_status,
        1);
    // A password is never accepted as an argument.
    EXPECT_EQ(
        run_service_command({"add-account", "--db", database, "--user", "bia", "--password", "x"})
            .exit_status,
        2);

    const auto first = run_service_command(
        {"add-unit", "--db", database, "--user", "ana", "--unit", "UBS São João"});
    EXPECT_EQ(first.exit_status, 0);
    // Adding the same unit again succeeds and says so in the output, so an installation script can
    // be run twice without special handling.
    const auto again = run_service_command(
        {"add-unit", "--db", database, "--user", "ana", "--unit", "UBS São João"});
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_NE(again.out.find("already"), std::string::npos);
    EXPECT_NE(
        run_service_command({"add-unit", "--db", database, "--user", "ninguem", "--unit", "UBS"})
            .exit_status,
        0);

    // The record names no unit. The valid call below sends the same record with unidade_saude
    // added, so the missing unit is the only difference between the two.
    const auto invalid = run_service_command({"put-records", "--db", database, "--user", "ana"},
                                             R"([{"id_atendimento":1}])");
    EXPECT_NE(invalid.exit_status, 0);
    const auto valid =
        run_service_command({"put-records", "--db", database, "--user", "ana"},
                            R"([{"id_atendimento":1,"unidade_saude":"UBS São João"}])");
    EXPECT_EQ(valid.exit_status, 0) << valid.err;

    const auto reset =
        run_service_command({"set-password", "--db", database, "--user", "ana"}, "segunda\n");
    EXPECT_EQ(reset.exit_status, 0) << reset.err;
    auto service = ServiceProcess::start(database);
    ASSERT_NE(service, nullptr);
    // The old password must stop working as well; checking only the new one would miss a change
    // that added a password instead of replacing it.
    expect_failure(post_json(service->port(), login("ana", "primeira")));
    EXPECT_EQ(post_json(service->port(), login("ana", "segunda")).json()["success"], true);
}

INSTANTIATE_TEST_SUITE_P(Backends, ServiceCommands, ::testing::ValuesIn(test_backends()),
                         backend_name);

TEST(ServiceProxyHeaders, TheClientIsWhomTheConfiguredHeaderOfATrustedProxyNames) {
    // Each case polls with a user agent of its own, and the table of panels
    // then shows the address the service took the client to be. IPv6 forms
    // are in the parser's own table; here it is what reaches it: every line,
    // the one configured header, and only from the trusted proxy.
    struct Case {
        // Only a label for failure messages. `header` picks the service run that the case belongs
        // to, `source` is the address the connection comes from, `lines` go out in the given
        // order, and `client` is the address expected in the table.
        const char* what;
        const char* header;
        const char* source;
        std::vector<std::string> lines;
        const char* client;
    };
    // In a forwarding list each proxy adds at the end, so only the last entry of the last line
    // comes from the trusted proxy; what stands before it may be the client's own invention. If
    // that last entry cannot be read as an address, the peer's address counts and not the entry
    // before it.
    const std::vector<Case> cases = {
        {"a proxy's own line after the client's forged one",
         "x-forwarded-for",
         "127.0.0.1",
         {"X-Forwarded-For: 6.6.6.6", "X-Forwarded-For: 192.0.2.1"},
         "192.0.2.1"},
        {"the last hop over two lines",
         "x-forwarded-for",
         "127.0.0.1",
         {"X-Forwarded-For: 6.6.6.6, 7.7.7.7", "X-Forwarded-For: 10.0.0.1, 192.0.2.2"},
         "192.0.2.2"},
        {"a client's X-Real-IP behind a proxy that sets X-Forwarded-For",
         "x-forwarded-for",
         "127.0.0.1",
         {"X-Real-IP: 6.6.6.6", "X-Forwarded-For: 192.0.2.3"},
         "192.0.2.3"},
        {"an address with its port",
         "x-forwarded-for",
         "127.0.0.1",
         {"X-Forwarded-For: 192.0.2.4:1234"},
         "192.0.2.4"},
        {"an address in brackets with its port",
         "x-forwarded-for",
         "127.0.0.1",
         {"X-Forwarded-For: [::ffff:192.0.2.5]:443"},
         "192.0.2.5"},
        {"garbage leaves the proxy",
         "x-forwarded-for",
         "127.0.0.1",
         {"X-Forwarded-For: 192.0.2.6, unknown"},
         "127.0.0.1"},
        {"a peer that is not the proxy",
         "x-forwarded-for",
         "127.0.0.2",
         {"X-Forwarded-For: 192.0.2.7"},
         "127.0.0.2"},
        {"X-Real-IP as nginx sets it",
         "x-real-ip",
         "127.0.0.1",
         {"X-Forwarded-For: 6.6.6.6", "X-Real-IP: 192.0.2.8"},
         "192.0.2.8"},
        {"a client's X-Forwarded-For behind a proxy that sets X-Real-IP",
         "x-real-ip",
         "127.0.0.1",
         {"X-Forwarded-For: 6.6.6.6"},
         "127.0.0.1"},
    };
    TempDir folder;
    const std::string database = folder.file("painel.db");
    const std::string slug = create_account(database, kUser, kPassword);
    const std::string poll = read(slug, "UNIDADES").dump();
    // The header is fixed when the service starts, so each value needs a run of its own. Both runs
    // share the database, and rows left by the first do no harm because the agents of the second
    // differ.
    for (const std::string header : {"x-forwarded-for", "x-real-ip"}) {
        auto service = ServiceProcess::start(
            database, {"--trusted-proxy", "127.0.0.1", "--client-header", header});
        ASSERT_NE(service, nullptr);
        std::set<std::string> agents;
        for (std::size_t index = 0; index < cases.size(); ++index) {
            const Case& item = cases[index];
            if (item.header != header) {
                continue;
            }
            std::string lines;
            for (const auto& line : item.lines) {
                lines += line + "\r\n";
            }
            // Numbered by the position in the whole table, so the names differ across both runs
            // and a row can be traced back to its case.
            const std::string agent = "caso-" + std::to_string(index);
            auto connection = RawConnection::open(service->port(), item.source);
            ASSERT_NE(connection, nullptr);
            // Written by hand because the case depends on the exact header lines and their order,
            // repeated ones included. "Connection: close" makes the service end the connection
            // after its answer, so the read below does not have to wait for its timeout.
            connection->send(
                "POST /sincronizar/painel.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "User-Agent: " +
                agent + "\r\n" + lines +
                "Content-Type: application/json\r\nConnection: close\r\n"
                "Content-Length: " +
                std::to_string(poll.size()) + "\r\n\r\n" + poll);
            EXPECT_EQ(
                connection->read_until_closed(std::chrono::seconds(10)).rfind("HTTP/1.1 200", 0),
                0u)
                << item.what;
            agents.insert(agent);
        }
        // The service writes what it saw to the table every few seconds.
        std::map<std::string, std::string> address_of;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Ends as soon as every agent of this run has a row, or after 20 seconds. A row that is
        // still missing then is reported by the comparison below.
        while (std::chrono::steady_clock::now() < deadline &&
               !std::all_of(agents.begin(), agents.end(),
                            [&](const std::string& agent) { return address_of.contains(agent); })) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::istringstream table(run_service_command({"panels", "--db", database}).out);
            for (std::string row; std::getline(table, row);) {
                std::vector<std::string> fields;
                std::istringstream columns(row);
                for (std::string field; std::getline(columns, field, '\t');) {
                    fields.push_back(field);
                }
                // A row has eight columns set apart by tabs, with the address second and the user
                // agent last. Lines with another number of columns are passed over.
                if (fields.size() == 8) {
                    address_of[fields[7]] = fields[1];
                }
            }
        }
        for (std::size_t index = 0; index < cases.size(); ++index) {
            if (cases[index].header == header) {
                // Looking up an agent without a row gives an empty address, so a poll that was
                // never recorded fails here under the name of its case.
                EXPECT_EQ(address_of["caso-" + std::to_string(index)], cases[index].client)
                    << cases[index].what;
            }
        }
    }
}

TEST(ServiceDemo, SignsInAndMovesPatientsAlong) {
    TempDir dir;
    auto service =
        ServiceProcess::start(dir.file("demo.db"), {"--demo", "--pace", "0.05", "--seed", "7"},
                              {{"VORLANE_DEMO_PASSWORD", "demo-teste"}});
    ASSERT_NE(service, nullptr);
    // The password comes in through the environment, and the banner has to print that one, so that
    // whoever starts the demo can sign in.
    EXPECT_NE(service->banner().find("password \"demo-teste\""), std::string::npos)
        << service->banner();

    const Json signed_in = post_json(service->port(), login("demo", "demo-teste")).json();
    ASSERT_EQ(signed_in.value("success", false), true);
    // Kept for the last check, which compares it with the slug given after the restart.
    const std::string slug = signed_in["slug"];
    EXPECT_EQ(post_json(service->port(), read(slug, "UNIDADES")).json()["data"],
              Json::parse(R"([{"no_unidade_saude":"UBS Vila Nova"},
                              {"no_unidade_saude":"UBS São João"}])"));

    // Polls as the panel does until both kinds of call have happened.
    bool triage_seen = false;
    bool consultation_seen = false;
    // At most 2,000 polls with 20 ms between them, so about 40 seconds and the time of the
    // requests; it ends as soon as both states have been seen.
    for (int poll = 0; poll < 2000 && !(triage_seen && consultation_seen); ++poll) {
        const Json records = post_json(service->port(), read(slug, "ATENDIMENTOS")).json()["data"];
        for (const auto& each : records) {
            // The flags stay set once true. Patients pass through these states and move on, so the
            // two may never show in the same poll.
            triage_seen = triage_seen || each["status_atendimento"] == "EM ESCUTA INICIAL";
            consultation_seen = consultation_seen || each["status_atendimento"] == "EM ATENDIMENTO";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(triage_seen);
    EXPECT_TRUE(consultation_seen);

    // A restart keeps the account and its slug, and the printed password.
    ASSERT_EQ(service->stop(), 0);
    // Same file, but without the pace and seed of the first run: the account has to come from the
    // database and not from repeating the same start.
    service = ServiceProcess::start(dir.file("demo.db"), {"--demo"},
                                    {{"VORLANE_DEMO_PASSWORD", "demo-teste"}});
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(post_json(service->port(), login("demo", "demo-teste")).json()["slug"], slug);
}

// Makes a self-signed RSA certificate and key in `dir` with the openssl
// command; false when that command is not available.
bool make_certificate(const TempDir& dir, std::string& certificate, std::string& key) {
    certificate = dir.file("cert.pem");
    key = dir.file("key.pem");
    // -nodes leaves the key unencrypted, as nobody is there to type a passphrase for the service.
    // The certificate lasts one day, which is plenty for a test, and what openssl prints is thrown
    // away.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
        " -out " + certificate + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// What a shell command prints, standard error included.
std::string output_of(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // When the shell cannot be started the result is an empty text, which callers see as a command
    // that printed nothing.
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 4096> chunk{};
    // fread returns 0 at the end of the output, which ends the loop. The last piece is usually
    // shorter than the buffer, so only `count` bytes are added.
    while (const auto count = fread(chunk.data(), 1, chunk.size(), pipe)) {
        output.append(chunk.data(), count);
    }
    pclose(pipe);
    return output;
}

// The suite `openssl s_client` settles on with the service, offering only
// `offered` (OpenSSL's names, in the client's order) over `version`;
// "(NONE)" when the handshake fails.
std::string negotiated_suite(int port, const std::string& version, const std::string& offered) {
    // OpenSSL sets TLS 1.3 suites through an option of their own; -cipher applies to TLS 1.2 and
    // older.
    const std::string option = version == "tls1_3" ? " -ciphersuites '" : " -cipher '";
    // SECLEVEL=0 lets the client offer suites that OpenSSL would otherwise drop by itself, so a
    // refusal comes from the service and not from the client. The empty standard input makes
    // s_client leave after the handshake instead of waiting for something to send.
    const std::string output =
        output_of("openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -" + version +
                  option + offered + (version == "tls1_3" ? "'" : ":@SECLEVEL=0'") + " </dev/null");
    // s_client prints a line such as "New, TLSv1.2, Cipher is ECDHE-RSA-AES128-GCM-SHA256", and
    // the name runs from after "Cipher is " to the end of that line. It writes "(NONE)" itself
    // when nothing was agreed, so both ways of failing give the same result.
    const auto at = output.find("Cipher is ");
    if (at == std::string::npos) {
        return "(NONE)";
    }
    const auto start = at + std::string_view("Cipher is ").size();
    return output.substr(start, output.find_first_of("\r\n", start) - start);
}

TEST(ServiceTls, ServesHttpsWithTheGivenCertificate) {
    TempDir dir;
    std::string certificate;
    std::string key;
    if (!make_certificate(dir, certificate, key)) {
        GTEST_SKIP() << "the openssl command is not available";
    }
    const std::string database = dir.file("tls.db");
    create_account(database, "ana", "segredo");
    auto service = ServiceProcess::start(database, {"--tls-cert", certificate, "--tls-key", key});
    ASSERT_NE(service, nullptr);
    EXPECT_NE(service->banner().find("https://"), std::string::npos);

    httplib::SSLClient client("127.0.0.1", service->port());
    // The certificate is signed by its own key, which no certificate store vouches for, so with
    // verification on the client would refuse the connection.
    client.enable_server_certificate_verification(false);
    auto answer =
        client.Post("/sincronizar/painel.php", login("ana", "segredo").dump(), "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(Json::parse(answer->body)["success"], true);

    // With a certificate file that does not exist the command must end with an error. Going on
    // without TLS would send passwords over the network in the clear.
    auto missing = run_service_command({"serve", "--db", database, "--listen", "127.0.0.1:0",
                                        "--tls-cert", dir.file("none.pem"), "--tls-key", key});
    EXPECT_NE(missing.exit_status, 0);
}

TEST(ServiceTls, OffersOnlyForwardSecretAeadSuitesOverTls12InItsOwnOrder) {
    TempDir dir;
    std::string certificate;
    std::string key;
    ASSERT_TRUE(make_certificate(dir, certificate, key));
    const std::string database = dir.file("tls.db");
    auto service = ServiceProcess::start(database, {"--tls-cert", certificate, "--tls-key", key});
    ASSERT_NE(service, nullptr);

    // Every TLS 1.2 suite this OpenSSL knows for an RSA certificate, the
    // weakest included, offered one at a time as sslscan does.
    std::vector<std::string> suites;
    // The list is one line with colons between the names, so the last name still carries the
    // newline that the loop below strips. aRSA selects suites authenticated by an RSA certificate,
    // the kind made above.
    std::istringstream listed(output_of("openssl ciphers -tls1_2 'aRSA:@SECLEVEL=0'"));
    for (std::string suite; std::getline(listed, suite, ':');) {
        while (!suite.empty() && std::isspace(static_cast<unsigned char>(suite.back()))) {
            suite.pop_back();
        }
        // Names starting with "TLS_" are TLS 1.3 suites, which -cipher does not take and which are
        // checked separately at the end.
        if (!suite.empty() && suite.rfind("TLS_", 0) != 0) {
            suites.push_back(suite);
        }
    }
    // With a short or empty list the scan would say little about what the service refuses, so the
    // test requires a broad one first.
    ASSERT_GT(suites.size(), 20u);
    std::mutex accepted_mutex;
    std::set<std::string> accepted;
    {
        constexpr std::size_t kAtOnce = 4;
        std::vector<std::jthread> scanners;
        for (std::size_t first = 0; first < kAtOnce; ++first) {
            scanners.emplace_back([&, first] {
                // Each thread takes every fourth suite: thread 1 tries 1, 5, 9 and so on. Every
                // suite is offered once, and the threads need no shared counter.
                for (std::size_t index = first; index < suites.size(); index += kAtOnce) {
                    // Only one suite is offered, so the answer is either that name or "(NONE)".
                    // The lock is taken after the handshake and guards only the set.
                    if (negotiated_suite(service->port(), "tls1_2", suites[index]) ==
                        suites[index]) {
                        std::lock_guard lock(accepted_mutex);
                        accepted.insert(suites[index]);
                    }
                }
            });
        }
    }
    std::string shown;
    for (const auto& suite : accepted) {
        shown += " " + suite;
    }
    std::printf("TLS 1.2 suites accepted (of %zu offered):%s\n", suites.size(), shown.c_str());
    // Compares the whole set, so the test fails both when a further suite is accepted and when one
    // of these three is lost.
    EXPECT_EQ(accepted,
              (std::set<std::string>{"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384",
                                     "ECDHE-RSA-CHACHA20-POLY1305"}));

    // The service's order wins, whichever the client lists first.
    EXPECT_EQ(negotiated_suite(service->port(), "tls1_2",
                               "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256"),
              "ECDHE-RSA-AES128-GCM-SHA256");
    // The same two suites in the opposite order must give the same result. Either check alone
    // could pass with a service that follows the client's order.
    EXPECT_EQ(negotiated_suite(service->port(), "tls1_2",
                               "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305"),
              "ECDHE-RSA-AES128-GCM-SHA256");
    // TLS 1.3 is served with its usual suites.
    EXPECT_EQ(negotiated_suite(service->port(), "tls1_3", "TLS_CHACHA20_POLY1305_SHA256"),
              "TLS_CHACHA20_POLY1305_SHA256");
}

TEST(ServiceLimits, RaisesItsOpenFileLimitToTheHighestAllowed) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The service starts at 256 below. With a hard limit no higher than that, a limit that was
    // raised could not be told from one that was left alone.
    if (saved.rlim_max <= 256) {
        GTEST_SKIP() << "the hard limit is too low to tell";
    }
    // Started under a low soft limit, as a service started by hand often is;
    // the child inherits it.
    rlimit low = saved;
    // Only the soft limit is lowered. An ordinary process may move it up to the hard limit again,
    // but a lowered hard limit could not be raised back without privileges, neither by the service
    // nor by this test.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    TempDir dir;
    auto service = ServiceProcess::start(dir.file("limits.db"));
    // Restored straight after the start and before the ASSERT, so that a failed start does not
    // leave the remaining tests of this program with 256 files.
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_NE(service, nullptr);

    std::ifstream limits("/proc/" + std::to_string(service->pid()) + "/limits");
    std::string line;
    // The loop has no body: it stops with `line` holding the row for open files.
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
    }
    // The label itself contains blanks, so it is cut off before the row is split. "Max open files
    // 1024 4096 files" then gives 1024 as the soft limit and 4096 as the hard one.
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft;
    std::string hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, hard) << line;
    // The kernel writes "unlimited" where getrlimit reports RLIM_INFINITY, so the number has to be
    // translated before the texts are compared. This also checks that the service left the hard
    // limit as it was.
    EXPECT_EQ(hard, saved.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(saved.rlim_max));
}

}  // namespace
}  // namespace vorlane::service::testing
