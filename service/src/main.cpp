// vorlane-service: the reference panel service and its administration
// commands. See usage_text() in command_line.cpp for the command line.

#include <signal.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "accounts.hpp"
#include "command_line.hpp"
#include "demo.hpp"
#include "http_server.hpp"
#include "keeping.hpp"
#include "local_day.hpp"
#include "login_throttle.hpp"
#include "panels/opening_hours.hpp"
#include "panels/panel_book.hpp"
#include "panels/panel_watch.hpp"
#include "panels/silence_alert.hpp"
#include "panels/status_page.hpp"
#include "passwords.hpp"
#include "protocol.hpp"
#include "storage_factory.hpp"
#ifdef VORLANE_SERVICE_TEST_CLOCK
#include "test_clock.hpp"
#endif

namespace vorlane::service {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void log_line(std::string_view message) {
    std::cerr << "vorlane-service: " << message << "\n";
}

// Reads one line from standard input. When a person types it at a terminal
// the echo is turned off, so the password does not appear on screen. It is
// never taken from the command line, where other users could see it.
std::string read_password_line() {
    const bool at_terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (at_terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        std::cerr << "Password: " << std::flush;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (at_terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

void wipe(std::string& secret) {
    if (!secret.empty()) {
        sodium_memzero(secret.data(), secret.size());
    }
    secret.clear();
}

// Opens the database and the hasher, reads the password from standard input
// and hands them to `action`. The password is wiped from memory afterwards.
template <typename Action>
Result<void> with_password(const std::string& database, const Action& action) {
    auto storage = TRY(open_storage(database));
    auto passwords = TRY(PasswordHasher::create());
    std::string password = read_password_line();
    auto done = action(*storage, passwords, password);
    wipe(password);
    return done;
}

// Each command below does its work and says why it could not; main() prints
// the reason and ends with a failure status.
Result<void> run(const AddAccountCommand& command) {
    const auto add = [&](Storage& storage, const PasswordHasher& passwords,
                         const std::string& password) -> Result<void> {
        const Account account = TRY(add_account(storage, passwords, command.user, password));
        std::cout << account.slug << "\n";
        return {};
    };
    return with_password(command.database, add);
}

Result<void> run(const SetPasswordCommand& command) {
    return with_password(command.database, [&](Storage& storage, const PasswordHasher& passwords,
                                               const std::string& password) {
        return set_password(storage, passwords, command.user, password);
    });
}

Result<void> run(const RotateSlugCommand& command) {
    auto storage = TRY(open_storage(command.database));
    const std::string slug = TRY(rotate_slug(*storage, command.user));
    std::cout << slug << "\n";
    return {};
}

Result<void> run(const AddUnitCommand& command) {
    auto storage = TRY(open_storage(command.database));
    const bool added = TRY(add_unit(*storage, command.user, command.unit));
    std::cout << (added ? "unit added: " : "unit already present: ") << command.unit << "\n";
    return {};
}

Result<void> run(const PutRecordsCommand& command) {
    auto storage = TRY(open_storage(command.database));
    const std::string input{std::istreambuf_iterator<char>(std::cin),
                            std::istreambuf_iterator<char>()};
    const auto written = TRY(put_records(*storage, command.user, input));
    std::cout << "records written: " << written << "\n";
    return {};
}

Result<std::unique_ptr<PanelBook>> open_book(const std::string& location) {
    return std::move(TRY(open_database(location)).panels);
}

Result<void> run(const NamePanelCommand& command) {
    auto book = TRY(open_book(command.database));
    if (!TRY(book->name_panel(command.user, command.address, command.name))) {
        return Error{"no account named " + command.user};
    }
    std::cout << "panel named: " << command.address << " = " << command.name << "\n";
    return {};
}

Result<void> run(const SetHoursCommand& command) {
    TRY(OpeningHours::parse(command.hours));
    auto book = TRY(open_book(command.database));
    if (!TRY(book->set_hours(command.user, command.hours))) {
        return Error{"no account named " + command.user};
    }
    std::cout << "opening hours set: " << command.hours << "\n";
    return {};
}

std::string local_text(std::int64_t second) {
    if (second == 0) {
        return "-";
    }
    const auto seconds = static_cast<std::time_t>(second);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::ostringstream text;
    text << std::put_time(&local, "%Y-%m-%d %H:%M:%S");
    return text.str();
}

// A field of the panels listing on one line and free of tabs, whatever a
// client sent as its user agent: a backslash, a tab, a line break or any
// other control character is written as a C escape.
std::string listed_field(std::string_view text) {
    std::string field;
    for (const char each : text) {
        const auto byte = static_cast<unsigned char>(each);
        if (each == '\\') {
            field += "\\\\";
        } else if (each == '\t') {
            field += "\\t";
        } else if (each == '\n') {
            field += "\\n";
        } else if (each == '\r') {
            field += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            constexpr std::string_view kDigits = "0123456789abcdef";
            field += "\\x";
            field += kDigits[byte >> 4U];
            field += kDigits[byte & 0xFU];
        } else {
            field += each;
        }
    }
    return field;
}

Result<void> run(const PanelsCommand& command) {
    auto book = TRY(open_book(command.database));
    const auto rows = TRY(book->panels());
    // One panel a line, fields separated by tabs, for people and for cut(1).
    std::cout << "account\taddress\tname\tfirst poll\tlast poll\tlast sign-in\tsilent since\t"
                 "user agent\n";
    for (const PanelRow& row : rows) {
        std::cout << listed_field(row.user_name) << '\t' << row.key.address << '\t'
                  << (row.name.empty() ? "-" : listed_field(row.name)) << '\t'
                  << local_text(row.first_poll) << '\t' << local_text(row.last_poll) << '\t'
                  << local_text(row.last_sign_in) << '\t' << local_text(row.silent_since) << '\t'
                  << listed_field(row.key.user_agent) << '\n';
    }
    return {};
}

Result<void> run(const HelpCommand&) {
    std::cout << usage_text();
    return {};
}

// The clock of the panel table and the status page: the system's, or, in the
// tests' own build of the service, one a test moves through a file.
Result<WallClock> panels_clock() {
#ifdef VORLANE_SERVICE_TEST_CLOCK
    return panel_clock();
#else
    return WallClock(&std::chrono::system_clock::now);
#endif
}

std::string demo_password() {
    const char* configured = std::getenv(kDemoPasswordVariable);
    return configured != nullptr && *configured != '\0' ? configured : kDefaultDemoPassword;
}

Result<void> run(const ServeCommand& command) {
    // SIGINT and SIGTERM are taken by a watcher thread (below) instead of an
    // asynchronous handler, so stopping the server happens in ordinary code.
    // The mask is set before any thread starts, so every thread inherits it.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A client that hangs up mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);

    if (!command.time_zone.empty()) {
        TRY(use_time_zone(command.time_zone));
    }
    auto database = TRY(open_database(command.database, Keeping{.keep_days = command.keep_days}));
    auto& storage = database.storage;
    auto& book = database.panels;
    auto passwords = TRY(PasswordHasher::create());
    // The addresses that signed in are kept in the database, so that a
    // restart does not make strangers of a clinic's panels.
    LoginThrottle throttle(ThrottleLimits{}, &LoginThrottle::Clock::now, storage.get(), log_line);
    PanelProtocol protocol(*storage, passwords, throttle, log_line);

    auto clock = TRY(panels_clock());
    std::unique_ptr<SilenceAlert> alert;
    if (!command.on_silent.empty()) {
        alert = std::make_unique<SilenceAlert>(command.on_silent, log_line);
    }
    PanelWatch watch(
        *book, clock, command.keep_days,
        [&alert, &clock](const PanelRow& row, bool silent) {
            log_line(std::string("panel ") + (silent ? "silent" : "answering again") + ": " +
                     row.user_name + " " + row.key.address +
                     (row.name.empty() ? "" : " (" + row.name + ")"));
            if (alert) {
                alert->announce(row, silent, seconds_since_epoch(clock()));
            }
        },
        log_line);
    protocol.on_sighting([&watch](const Account& account, std::string_view address,
                                  std::string_view user_agent, bool sign_in) {
        if (sign_in) {
            watch.saw_sign_in(account.id, address, user_agent);
        } else {
            watch.saw_poll(account.id, address, user_agent);
        }
    });
    StatusPage status_page(protocol, *storage, watch, clock);

    std::unique_ptr<DemoSimulator> simulator;
    if (command.demo) {
        const std::string password = demo_password();
        auto account = prepare_demo_account(*storage, passwords, password);
        if (!account) {
            return Error{"demo account: " + account.error().message};
        }
        const std::uint64_t seed = command.seed.value_or(std::random_device{}());
        simulator =
            std::make_unique<DemoSimulator>(*storage, account.value().id, demo_units(), seed);
        if (auto filled = simulator->fill_waiting_rooms(3); !filled) {
            return Error{"demo simulator: " + filled.error().message};
        }
        std::cout << "Demo sign-in: user \"" << kDemoUser << "\", password \"" << password
                  << "\" (slug " << account.value().slug << ")\n";
    }

    auto server = TRY(PanelHttpServer::create(command.server, protocol, &status_page));
    const int port = TRY(server->bind());
    const std::string scheme = server->uses_tls() ? "https" : "http";
    const std::string& host = command.server.host;
    const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::cout << "listening on " << scheme << "://" << shown_host << ":" << port << kPanelPath
              << std::endl;

    const bool loopback = host == "127.0.0.1" || host == "::1" || host == "localhost";
    if (!loopback && !server->uses_tls()) {
        log_line(
            "warning: plain HTTP on a network address; passwords and patient names travel "
            "unencrypted. Use --tls-cert and --tls-key, or a TLS reverse proxy in front.");
    }

    std::atomic<bool> finished{false};
    std::jthread signal_watcher([&] {
        const timespec poll_interval{0, 200'000'000};
        while (!finished.load()) {
            if (sigtimedwait(&stop_signals, nullptr, &poll_interval) > 0) {
                server->stop();
                return;
            }
        }
    });
    // Once a minute is often enough for deletions due at midnight.
    std::jthread retention([&](const std::stop_token& stop) {
        run_retention(*storage, std::chrono::seconds(60), stop, log_line);
    });
    std::jthread watching([&watch](const std::stop_token& stop) { watch.run(stop); });
    std::jthread simulation;
    if (simulator) {
        simulation = std::jthread([&](const std::stop_token& stop) {
            run_demo_simulator(*simulator, std::chrono::duration<double>(command.pace_seconds),
                               stop, log_line);
        });
    }

    auto served = server->serve();
    finished.store(true);
    if (simulation.joinable()) {
        simulation.request_stop();
        simulation.join();
    }
    signal_watcher.join();
    retention.request_stop();
    retention.join();
    watching.request_stop();
    watching.join();
    return served;
}

}  // namespace
}  // namespace vorlane::service

int main(int argc, char** argv) {
    using namespace vorlane::service;
    // Errors travel as results; what is left to throw is running out of
    // memory, which ends the service with one line instead of an abort.
    try {
        std::vector<std::string> arguments(argv + 1, argv + argc);
        auto command = parse_command_line(arguments);
        if (!command) {
            std::cerr << "vorlane-service: " << command.error().message << "\n\n" << usage_text();
            return kExitUsage;
        }
        auto done = std::visit([](const auto& chosen) { return run(chosen); }, command.value());
        if (!done) {
            std::cerr << "vorlane-service: " << done.error().message << "\n";
            return kExitFailure;
        }
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::cerr << "vorlane-service: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
