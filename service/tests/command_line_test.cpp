/*
 * Feeds argument lists to parse_command_line and checks either the command it yields or that it
 * yields none. The argument lists start with the command word, without a program name. A
 * successful result holds one of several command types, and std::get picks the expected one,
 * throwing and so failing the test if another was parsed. Defaults are checked by parsing a bare
 * "serve", and refusals by lists that differ little from accepted ones.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace vorlane::service {
namespace {

TEST(CommandLineTest, ServeTakesItsOptions) {
    auto parsed = parse_command_line({"serve",
                                      "--listen",
                                      "0.0.0.0:9000",
                                      "--db",
                                      "x.db",
                                      "--allow-origin",
                                      "https://a.example",
                                      "--allow-origin",
                                      "https://b.example",
                                      "--tls-cert",
                                      "c.pem",
                                      "--tls-key",
                                      "k.pem",
                                      "--demo",
                                      "--pace",
                                      "0.5",
                                      "--seed",
                                      "12",
                                      "--threads",
                                      "64",
                                      "--hash-threads",
                                      "2"});
    // The result has to be tested before value() is used; on failure the parser's own message is
    // printed.
    ASSERT_TRUE(parsed) << parsed.error().message;
    const auto& serve = std::get<ServeCommand>(parsed.value());
    EXPECT_EQ(serve.server.host, "0.0.0.0");
    EXPECT_EQ(serve.server.port, 9000);
    EXPECT_EQ(serve.database, "x.db");
    // A repeated option adds to the list in the order given, but the first use drops the defaults:
    // the two origins here are the whole list, without the built-in pair that a bare "serve" gets
    // below.
    EXPECT_EQ(serve.server.allowed_origins,
              (std::vector<std::string>{"https://a.example", "https://b.example"}));
    // The certificate and its key belong together. Both are given here, while --tls-cert alone is
    // among the refused lists in the last test.
    ASSERT_TRUE(serve.server.tls.has_value());
    EXPECT_EQ(serve.server.tls->certificate, "c.pem");
    EXPECT_TRUE(serve.demo);
    // Exact comparison of a floating-point value works here because 0.5 has an exact binary form;
    // a value such as 0.1 would depend on how both sides were rounded.
    EXPECT_EQ(serve.pace_seconds, 0.5);
    EXPECT_EQ(serve.seed, 12u);
    EXPECT_EQ(serve.server.threads, 64u);
    EXPECT_EQ(serve.server.hash_threads, 2u);

    auto defaults = parse_command_line({"serve"});
    ASSERT_TRUE(defaults);
    const auto& plain = std::get<ServeCommand>(defaults.value());
    EXPECT_EQ(plain.server.host, "127.0.0.1");
    EXPECT_EQ(plain.server.port, 8787);
    EXPECT_EQ(plain.server.allowed_origins,
              (std::vector<std::string>{"vorlane://localhost", "http://vorlane.localhost"}));
    EXPECT_FALSE(plain.demo);
    // Zero means that no thread count was given. It cannot be confused with a user's choice,
    // because "--threads 0" and "--hash-threads 0" are both refused.
    EXPECT_EQ(plain.server.threads, 0u);
    EXPECT_EQ(plain.server.hash_threads, 0u);

    // The brackets keep the colons of the IPv6 address apart from the one before the port, and
    // they are not part of the stored host. Port 0 is accepted too; binding to it lets the system
    // pick a free port.
    auto v6 = parse_command_line({"serve", "--listen", "[::1]:0"});
    ASSERT_TRUE(v6);
    EXPECT_EQ(std::get<ServeCommand>(v6.value()).server.host, "::1");
}

// Unlike the thread counts, this option takes an explicit 0 and keeps it as 0, distinct from the
// default of 64 that applies when the option is left out.
TEST(CommandLineTest, ServeCapsTheConnectionsOfOneAddress) {
    // option value -> the cap, or nothing when the value is refused.
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> table = {
        {"5", 5}, {"0", 0}, {"-1", std::nullopt}, {"many", std::nullopt}, {"", std::nullopt}};
    for (const auto& [value, cap] : table) {
        auto parsed = parse_command_line({"serve", "--max-connections-per-address", value});
        // Checks both directions at once: a row with a cap must parse, and a row without one must
        // be refused. It is fatal because value() below may only be read from a parsed result.
        ASSERT_EQ(parsed.ok(), cap.has_value()) << value;
        if (cap) {
            EXPECT_EQ(std::get<ServeCommand>(parsed.value()).server.max_connections_per_address,
                      *cap);
        }
    }
    auto defaults = parse_command_line({"serve"});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(std::get<ServeCommand>(defaults.value()).server.max_connections_per_address, 64u);
}

// The option value is matched with its exact case, although HTTP header names themselves ignore
// case: "x-forwarded-for" is accepted and "X-Forwarded-For" is refused. An empty value is refused
// and does not fall back to the default.
TEST(CommandLineTest, ServeReadsTheClientFromOneConfiguredHeader) {
    // option value -> the header, or nothing when the value is refused.
    const std::vector<std::pair<std::string, std::optional<ClientHeader>>> table = {
        {"x-real-ip", ClientHeader::real_ip},
        {"x-forwarded-for", ClientHeader::forwarded_for},
        {"X-Forwarded-For", std::nullopt},
        {"forwarded", std::nullopt},
        {"", std::nullopt}};
    for (const auto& [value, header] : table) {
        auto parsed = parse_command_line({"serve", "--client-header", value});
        ASSERT_EQ(parsed.ok(), header.has_value()) << value;
        if (header) {
            EXPECT_EQ(std::get<ServeCommand>(parsed.value()).server.client_header, *header);
        }
    }
    // X-Real-IP, as the nginx examples set it, when nothing is said.
    auto defaults = parse_command_line({"serve"});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(std::get<ServeCommand>(defaults.value()).server.client_header, ClientHeader::real_ip);
}

TEST(CommandLineTest, AdministrationCommandsNeedTheirOptions) {
    auto unit =
        parse_command_line({"add-unit", "--db", "x.db", "--user", "ana", "--unit", "UBS São João"});
    ASSERT_TRUE(unit);
    // The unit name is a single argument, so its spaces survive, and its accented letters have to
    // come through byte for byte.
    EXPECT_EQ(std::get<AddUnitCommand>(unit.value()).unit, "UBS São João");
    EXPECT_TRUE(parse_command_line({"put-records", "--db", "x.db", "--user", "ana"}));
}

TEST(CommandLineTest, RefusesWhatItDoesNotUnderstand) {
    // Rows that test a value also carry whatever else that value needs, so that the refusal comes
    // from the value: "--pace 0" has --demo beside it. "--seed 3" stands without --demo and is
    // refused for that, as the first test accepts a seed together with it. A host and port must
    // both be present in --listen, and 70000 exceeds the highest port, 65535.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"start"},
        {"serve", "--listen", "8787"},
        {"serve", "--listen", "127.0.0.1:70000"},
        {"serve", "--listen", "127.0.0.1:port"},
        {"serve", "--listen"},
        {"serve", "--pace", "0", "--demo"},
        {"serve", "--pace", "fast", "--demo"},
        {"serve", "--seed", "3"},
        {"serve", "--threads", "0"},
        {"serve", "--threads", "-4"},
        {"serve", "--threads", "many"},
        {"serve", "--threads", "100000"},
        {"serve", "--hash-threads", "0"},
        {"serve", "--hash-threads", "65"},
        {"serve", "--tls-cert", "c.pem"},
        {"serve", "--verbose"},
        {"add-account", "--db", "x.db"},
        {"add-account", "--db", "x.db", "--user", "ana", "--password", "segredo"},
        {"add-unit", "--db", "x.db", "--user", "ana"},
        {"add-unit", "--db", "x.db", "--user", "ana", "--unit", ""},
        {"put-records", "--user", "ana"},
    };
    for (const auto& arguments : refused) {
        // The arguments are joined just to name the row in a failure message. The row with no
        // arguments prints as nothing, and an empty argument shows up as two spaces in a row.
        std::string joined;
        for (const auto& argument : arguments) {
            joined += argument + " ";
        }
        EXPECT_FALSE(parse_command_line(arguments)) << joined;
    }
}

}  // namespace
}  // namespace vorlane::service
