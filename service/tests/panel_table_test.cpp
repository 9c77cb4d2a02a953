// The table of panels over real HTTP: three panels at different loopback
// addresses sign in and poll, one stops, and the service's own clock (set
// by a file) is moved through and out of the opening hours.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_process.hpp"
#include "test_databases.hpp"

namespace vorlane::service::testing {
namespace {

constexpr const char* kUser = "ti.prefeitura";
constexpr const char* kPassword = "senha do painel 7";
constexpr const char* kServiceSecret = "segredo-do-banco";
constexpr const char* kAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 vorlane";

struct Panel {
    std::string address;
    std::string name;
};

const std::vector<Panel> kPanels = {
    {"127.0.0.21", "Recepção 1"}, {"127.0.0.22", "Recepção 2"}, {"127.0.0.23", "Farmácia"}};

// Monday, 14 December 2026, at `hour`:`minute` UTC (the service runs in UTC).
std::int64_t monday_at(int hour, int minute) {
    std::tm date{};
    date.tm_year = 2026 - 1900;
    date.tm_mon = 11;
    date.tm_mday = 14;
    date.tm_hour = hour;
    date.tm_min = minute;
    return static_cast<std::int64_t>(timegm(&date));
}

// One request from `source`, with the panel's user agent, on a connection of
// its own; answers the body.
Json post_from(int port, const std::string& source, const std::string& path, const Json& body) {
    auto connection = RawConnection::open(port, source);
    if (!connection) {
        ADD_FAILURE() << "cannot connect from " << source;
        return {};
    }
    const std::string text = body.dump();
    connection->send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + kAgent +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                     "Content-Length: " +
                     std::to_string(text.size()) + "\r\n\r\n" + text);
    const std::string received = connection->read_until_closed(std::chrono::seconds(10));
    const auto start = received.find("\r\n\r\n");
    return start == std::string::npos ? Json()
                                      : Json::parse(received.substr(start + 4), nullptr, false);
}

// A request to the status page written out by hand, with exactly the
// headers given, as a browser or a page of another site sends it.
HttpAnswer to_status_page(int port, const std::string& method,
                          const std::vector<std::string>& headers, const Json& body = {}) {
    auto connection = RawConnection::open(port);
    if (!connection) {
        ADD_FAILURE() << "cannot connect";
        return {};
    }
    const std::string text = body.is_null() ? "" : body.dump();
    std::string request = method + " /painel/estado HTTP/1.1\r\nConnection: close\r\n";
    for (const std::string& header : headers) {
        request += header + "\r\n";
    }
    request += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    connection->send(request);
    const std::string received = connection->read_until_closed(std::chrono::seconds(10));
    HttpAnswer answer;
    const auto head_end = received.find("\r\n\r\n");
    if (received.size() < 12 || head_end == std::string::npos) {
        ADD_FAILURE() << "no answer: " << received;
        return answer;
    }
    answer.status = std::stoi(received.substr(9, 3));
    std::istringstream head(received.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    while (std::getline(head, line)) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            answer.headers[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    answer.body = received.substr(head_end + 4);
    return answer;
}

std::string file_text(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits, a little at a time, until `done` holds; the service looks at its
// panels every 2 s.
template <typename Condition>
bool eventually(const Condition& done, std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return done();
}

class PanelTable : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        database_ = TestDatabase::create(GetParam());
        if (!database_) {
            GTEST_SKIP() << GetParam() << " is not available here";
        }
        const auto created =
            run_service_command({"add-account", "--db", database_->location(), "--user", kUser},
                                kPassword + std::string("\n"));
        ASSERT_EQ(created.exit_status, 0) << created.err;
        slug_ = created.out.substr(0, created.out.find('\n'));
        for (const Panel& panel : kPanels) {
            const auto named =
                run_service_command({"name-panel", "--db", database_->location(), "--user", kUser,
                                     "--address", panel.address, "--name", panel.name});
            ASSERT_EQ(named.exit_status, 0) << named.err;
        }
        const auto hours = run_service_command({"set-hours", "--db", database_->location(),
                                                "--user", kUser, "--hours", "seg-sex 07:00-19:00"});
        ASSERT_EQ(hours.exit_status, 0) << hours.err;
        set_clock(monday_at(10, 0));
        // The command is the test's own text; the panel's fields arrive in
        // the environment only.
        start_service(
            "printf '%s %s %s\\n' \"$VORLANE_PANEL_STATE\" "
            "\"$VORLANE_PANEL_ADDRESS\" \"$VORLANE_PANEL_NAME\" >> '" +
            alerts_ + "'");
    }

    void start_service(const std::string& on_silent, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {"--time-zone", "UTC", "--on-silent", on_silent};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // A database password, as the packaged service may have in its
        // settings file: the alert command must not see it.
        service_ = ServiceProcess::start_with_test_clock(database_->location(), arguments, clock_,
                                                         {{"PGPASSWORD", kServiceSecret}});
        ASSERT_NE(service_, nullptr);
    }

    void sign_in_and_poll_every_panel() {
        for (const Panel& panel : kPanels) {
            const Json signed_in =
                post_from(service_->port(), panel.address, "/sincronizar/painel.php",
                          Json{{"acao", "login_painel"}, {"user", kUser}, {"pass", kPassword}});
            ASSERT_EQ(signed_in.value("slug", ""), slug_) << signed_in.dump();
            poll(panel);
        }
    }

    void set_clock(std::int64_t seconds) {
        const std::string partial = clock_ + ".new";
        std::ofstream(partial) << seconds << "\n";
        std::filesystem::rename(partial, clock_);
    }

    // What the page's own script sends.
    std::vector<std::string> page_headers() const {
        const std::string here = "127.0.0.1:" + std::to_string(service_->port());
        return {"Host: " + here, "Origin: http://" + here, "Content-Type: application/json"};
    }

    HttpAnswer sign_in(const std::string& password) {
        return to_status_page(service_->port(), "POST", page_headers(),
                              Json{{"acao", "entrar"}, {"user", kUser}, {"pass", password}});
    }

    HttpAnswer list_with(const std::string& session) {
        return to_status_page(service_->port(), "POST", page_headers(),
                              Json{{"acao", "listar"}, {"sessao", session}});
    }

    void poll(const Panel& panel) {
        const Json answer = post_from(
            service_->port(), panel.address, "/sincronizar/painel.php",
            Json{{"acao", "ler_dados_painel"}, {"slug", slug_}, {"tipo", "ATENDIMENTOS"}});
        EXPECT_EQ(answer.value("success", false), true) << answer.dump();
    }

    std::string table() {
        const auto listed = run_service_command({"panels", "--db", database_->location()});
        EXPECT_EQ(listed.exit_status, 0) << listed.err;
        return listed.out;
    }

    // The status page's list, signed in as IT is.
    Json status_list() {
        const Json session =
            post_from(service_->port(), "127.0.0.1", "/painel/estado",
                      Json{{"acao", "entrar"}, {"user", kUser}, {"pass", kPassword}});
        EXPECT_EQ(session.value("success", false), true) << session.dump();
        return post_from(service_->port(), "127.0.0.1", "/painel/estado",
                         Json{{"acao", "listar"}, {"sessao", session.value("sessao", "")}});
    }

    std::vector<std::string> alert_lines() {
        std::vector<std::string> lines;
        std::istringstream text(file_text(alerts_));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    TempDir folder_;
    std::string clock_ = folder_.file("clock");
    std::string alerts_ = folder_.file("alerts");
    std::unique_ptr<TestDatabase> database_;
    std::string slug_;
    std::unique_ptr<ServiceProcess> service_;
};

TEST_P(PanelTable, TellsPanelsApartFindsTheSilentOneInsideHoursAndForgetsOldRows) {
    sign_in_and_poll_every_panel();
    ASSERT_TRUE(eventually([&] {
        const std::string listed = table();
        return listed.find("127.0.0.21\tRecepção 1\t2026-12-14 10:00:00") != std::string::npos &&
               listed.find("127.0.0.22\tRecepção 2") != std::string::npos &&
               listed.find("127.0.0.23\tFarmácia") != std::string::npos;
    })) << table();
    EXPECT_NE(table().find(kAgent), std::string::npos);

    // The third panel stops. Under two minutes nothing is said.
    set_clock(monday_at(10, 1));
    poll(kPanels[0]);
    poll(kPanels[1]);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(alert_lines().empty());

    // Past the bound it is silent, shown first on the status page, and the
    // command runs once.
    set_clock(monday_at(10, 3));
    poll(kPanels[0]);
    poll(kPanels[1]);
    ASSERT_TRUE(eventually([&] { return !alert_lines().empty(); }));
    Json listed = status_list();
    ASSERT_EQ(listed["paineis"].size(), 3U) << listed.dump();
    EXPECT_EQ(listed["paineis"][0]["nome"], "Farmácia");
    EXPECT_EQ(listed["paineis"][0]["estado"], "silencioso");
    EXPECT_EQ(listed["paineis"][1]["estado"], "respondendo");
    EXPECT_EQ(listed["paineis"][0]["ultima_consulta"], monday_at(10, 0));

    // It answers again: the command runs once more, and then no more.
    poll(kPanels[2]);
    ASSERT_TRUE(eventually([&] { return alert_lines().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(alert_lines(), (std::vector<std::string>{"silencioso 127.0.0.23 Farmácia",
                                                       "respondendo 127.0.0.23 Farmácia"}));

    // After closing time every TV sleeps: nobody is silent, nothing is sent.
    set_clock(monday_at(20, 30));
    ASSERT_TRUE(eventually([&] { return status_list()["paineis"][2]["estado"] == "dormindo"; }));
    for (const Json& panel : status_list()["paineis"]) {
        EXPECT_EQ(panel["estado"], "dormindo") << panel.dump();
    }
    // Tuesday, a minute after opening: the TVs have two minutes to wake.
    set_clock(monday_at(10, 3) + 24 * 3600 - 3 * 3600 - 2 * 60);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (const Json& panel : status_list()["paineis"]) {
        EXPECT_EQ(panel["estado"], "respondendo") << panel.dump();
    }
    EXPECT_EQ(alert_lines().size(), 2U);

    // Rows not seen for the days kept (one before today) go, as records do.
    set_clock(monday_at(10, 0) + 4 * 24 * 3600);
    ASSERT_TRUE(eventually([&] { return table().find("127.0.0.2") == std::string::npos; }))
        << table();
    EXPECT_EQ(service_->stop(), 0);
}

TEST_P(PanelTable, ShowsNothingWithoutSignIn) {
    poll(kPanels[0]);
    const HttpAnswer page = send_request(service_->port(), "GET", "", {}, "/painel/estado");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.header("Content-Type").find("text/html"), std::string::npos);
    EXPECT_EQ(page.body.find("127.0.0.21"), std::string::npos);
    const Json wrong = post_from(service_->port(), "127.0.0.1", "/painel/estado",
                                 Json{{"acao", "entrar"}, {"user", kUser}, {"pass", "errada"}});
    EXPECT_EQ(wrong.value("success", true), false);
    EXPECT_FALSE(wrong.contains("sessao"));
    for (const Json& request :
         {Json{{"acao", "listar"}, {"sessao", ""}}, Json{{"acao", "listar"}, {"sessao", slug_}},
          Json{{"acao", "listar"}}, Json{{"acao", "entrar"}, {"user", kUser}}}) {
        const Json answer = post_from(service_->port(), "127.0.0.1", "/painel/estado", request);
        EXPECT_EQ(answer.value("success", true), false) << request.dump();
        EXPECT_FALSE(answer.contains("paineis")) << answer.dump();
    }
}

TEST_P(PanelTable, AStatusPageSessionEndsWithANewPasswordANewSlugOrSair) {
    const auto open_session = [&](const std::string& password) {
        const HttpAnswer opened = sign_in(password);
        EXPECT_EQ(opened.status, 200) << opened.body;
        const std::string session = opened.json().value("sessao", "");
        EXPECT_EQ(list_with(session).status, 200);
        return session;
    };
    const auto ended = [&](const std::string& session) {
        return eventually([&] {
            const HttpAnswer listed = list_with(session);
            return listed.status == 401 && !listed.json().contains("paineis");
        });
    };

    const std::string before_new_password = open_session(kPassword);
    const std::string new_password = "outra senha do painel";
    const auto changed = run_service_command(
        {"set-password", "--db", database_->location(), "--user", kUser}, new_password + "\n");
    ASSERT_EQ(changed.exit_status, 0) << changed.err;
    EXPECT_TRUE(ended(before_new_password));

    const std::string before_new_slug = open_session(new_password);
    const auto rotated =
        run_service_command({"rotate-slug", "--db", database_->location(), "--user", kUser});
    ASSERT_EQ(rotated.exit_status, 0) << rotated.err;
    EXPECT_TRUE(ended(before_new_slug));

    // "Sair" ends its own session only.
    const std::string leaving = open_session(new_password);
    const std::string staying = open_session(new_password);
    const HttpAnswer left = to_status_page(service_->port(), "POST", page_headers(),
                                           Json{{"acao", "sair"}, {"sessao", leaving}});
    EXPECT_EQ(left.status, 200) << left.body;
    EXPECT_EQ(list_with(leaving).status, 401);
    EXPECT_EQ(list_with(staying).status, 200);
}

TEST_P(PanelTable, TheStatusPageAnswersOnlyItsOwnPageAtItsOwnNames) {
    const std::string port = std::to_string(service_->port());
    const std::string here = "127.0.0.1:" + port;
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"the page's own script", page_headers(), 200},
        {"the page opened as localhost",
         {"Host: localhost:" + port, "Origin: http://localhost:" + port,
          "Content-Type: application/json; charset=utf-8"},
         200},
        {"a tool, which sends no Origin", {"Host: " + here, "Content-Type: application/json"}, 200},
        {"a form of another site, as text/plain",
         {"Host: " + here, "Origin: https://evil.example", "Content-Type: text/plain"},
         415},
        {"text/plain even from the page's own origin",
         {"Host: " + here, "Origin: http://" + here, "Content-Type: text/plain;charset=UTF-8"},
         415},
        {"no type at all", {"Host: " + here}, 415},
        {"JSON from another origin",
         {"Host: " + here, "Origin: https://evil.example", "Content-Type: application/json"},
         403},
        {"JSON from another page of the same host",
         {"Host: " + here, "Origin: http://127.0.0.1:1", "Content-Type: application/json"},
         403},
        {"another site's name pointed at the service",
         {"Host: evil.example:" + port, "Origin: http://evil.example:" + port,
          "Content-Type: application/json"},
         421},
    };
    for (const Case& each : cases) {
        const HttpAnswer answer =
            to_status_page(service_->port(), "POST", each.headers,
                           Json{{"acao", "entrar"}, {"user", kUser}, {"pass", kPassword}});
        EXPECT_EQ(answer.status, each.status) << each.what << ": " << answer.body;
        EXPECT_EQ(answer.json().contains("sessao"), each.status == 200) << each.what;
        // Every answer of the service, the one that carries a session above
        // all, is kept by no cache.
        EXPECT_EQ(answer.header("Cache-Control"), "no-store") << each.what;
    }
    EXPECT_EQ(to_status_page(service_->port(), "GET", {"Host: " + here}).status, 200);
    EXPECT_EQ(to_status_page(service_->port(), "GET", {"Host: evil.example:" + port}).status, 421);
}

TEST_P(PanelTable, ABadUserAgentNeitherStopsTheTableNorShiftsItsColumns) {
    const auto poll_as = [&](const std::string& address, const std::string& agent) {
        auto connection = RawConnection::open(service_->port(), address);
        ASSERT_NE(connection, nullptr);
        const std::string text =
            Json{{"acao", "ler_dados_painel"}, {"slug", slug_}, {"tipo", "ATENDIMENTOS"}}.dump();
        connection->send(
            "POST /sincronizar/painel.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "User-Agent: " +
            agent + "\r\nContent-Type: application/json\r\nConnection: close\r\n" +
            "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
        EXPECT_NE(connection->read_until_closed(std::chrono::seconds(10)).find("\"success\":true"),
                  std::string::npos);
    };
    poll_as("127.0.0.31", "Evil\xff\tbrowser");
    ASSERT_TRUE(eventually([&] { return table().find("127.0.0.31") != std::string::npos; }));
    poll_as("127.0.0.32", kAgent);
    ASSERT_TRUE(eventually([&] { return table().find("127.0.0.32") != std::string::npos; }))
        << table();
    std::istringstream lines(table());
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 7) << line;
    }
    EXPECT_NE(table().find("Evil\xEF\xBF\xBD\\tbrowser"), std::string::npos) << table();
}

TEST_P(PanelTable, AnAlertCommandThatLeavesAChildBehindKeepsNeitherThePortNorTheSecrets) {
    if (GetParam() != kSqlite) {
        GTEST_SKIP() << "the alert command does not depend on the storage";
    }
    // The command writes down what it was given and leaves a child behind
    // that keeps everything it inherited, as a mailer that hands off to a
    // daemon of its own might.
    const std::string environment = folder_.file("environment");
    const std::string child = folder_.file("child");
    ASSERT_EQ(service_->stop(), 0);
    start_service("env > '" + environment + "'; sleep 300 & echo $! > '" + child + "'");
    const int port = service_->port();
    sign_in_and_poll_every_panel();
    set_clock(monday_at(10, 3));
    poll(kPanels[0]);
    poll(kPanels[1]);
    ASSERT_TRUE(eventually([&] { return file_text(child).find('\n') != std::string::npos; }));
    const pid_t left_behind = std::stoi(file_text(child));

    // Only PATH and the panel reach the command; not the database password,
    // nor anything else of the service's own environment.
    std::istringstream lines(file_text(environment));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        names.push_back(line.substr(0, line.find('=')));
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "PATH"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "VORLANE_PANEL_STATE"), names.end());
    for (const std::string& name : names) {
        // The shell itself adds its working directory.
        EXPECT_TRUE(name == "PATH" || name == "PWD" || name.rfind("VORLANE_PANEL_", 0) == 0)
            << name;
    }
    EXPECT_EQ(file_text(environment).find(kServiceSecret), std::string::npos);

    // The child outlives the service, and the service starts again on the
    // same port at once.
    EXPECT_EQ(service_->stop(), 0);
    EXPECT_EQ(kill(left_behind, 0), 0) << "the command left no child behind";
    start_service("true", {"--listen", "127.0.0.1:" + std::to_string(port)});
    kill(left_behind, SIGKILL);
    ASSERT_NE(service_, nullptr);
    EXPECT_EQ(service_->port(), port);
    poll(kPanels[0]);
}

TEST_P(PanelTable, StoppingDoesNotWaitForTheAlertQueue) {
    if (GetParam() != kSqlite) {
        GTEST_SKIP() << "the alert command does not depend on the storage";
    }
    // A command that hangs, as a mailer waiting on an unreachable server
    // does, and two panels turning silent at once: a second run waits behind
    // the first.
    ASSERT_EQ(service_->stop(), 0);
    start_service("echo \"$VORLANE_PANEL_ADDRESS\" >> '" + alerts_ + "'; sleep 300");
    sign_in_and_poll_every_panel();
    set_clock(monday_at(10, 3));
    poll(kPanels[0]);
    ASSERT_TRUE(eventually([&] { return alert_lines().size() == 1; }));

    // The running command is ended after a short grace and the queued one is
    // dropped: the service stops well inside systemd's 90 s, and long before
    // the command's own 30 s would have run out.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(service_->stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
    EXPECT_EQ(alert_lines().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Backends, PanelTable, ::testing::ValuesIn(test_backends()), backend_name);

}  // namespace
}  // namespace vorlane::service::testing
