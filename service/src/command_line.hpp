#pragma once

// The command line of vorlane-service, parsed into plain values so that the
// parsing can be tested without running anything.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "keeping.hpp"
#include "server_options.hpp"
#include "vorlane/result.hpp"

namespace vorlane::service {

inline constexpr const char* kDefaultDatabase = "vorlane-service.db";
inline constexpr double kDefaultPaceSeconds = 8.0;

struct ServeCommand {
    std::string database = kDefaultDatabase;
    ServerOptions server;
    bool demo = false;
    double pace_seconds = kDefaultPaceSeconds;
    std::optional<std::uint64_t> seed;
    // Empty: the machine's own zone.
    std::string time_zone;
    int keep_days = kDefaultKeepDays;
    // Run under /bin/sh when a panel turns silent and when it answers again;
    // empty for none.
    std::string on_silent;
};

struct AddAccountCommand {
    std::string database;
    std::string user;
};

struct SetPasswordCommand {
    std::string database;
    std::string user;
};

struct RotateSlugCommand {
    std::string database;
    std::string user;
};

struct AddUnitCommand {
    std::string database;
    std::string user;
    std::string unit;
};

struct PutRecordsCommand {
    std::string database;
    std::string user;
};

struct NamePanelCommand {
    std::string database;
    std::string user;
    std::string address;
    std::string name;
};

struct SetHoursCommand {
    std::string database;
    std::string user;
    std::string hours;
};

struct PanelsCommand {
    std::string database;
};

struct HelpCommand {};

using Command = std::variant<ServeCommand, AddAccountCommand, SetPasswordCommand, RotateSlugCommand,
                             AddUnitCommand, PutRecordsCommand, NamePanelCommand, SetHoursCommand,
                             PanelsCommand, HelpCommand>;

// `arguments` excludes the program name.
Result<Command> parse_command_line(const std::vector<std::string>& arguments);

std::string usage_text();

}  // namespace vorlane::service
