/*
 * Turns the words of a command line into one Command value, or into an Error whose text can be
 * shown to the user. parse_command_line picks a parser by the first word; that parser builds a
 * table of options whose setters write into its own locals, and apply_options walks the remaining
 * words through the table. Checks that involve several options, or one left out, run after the
 * walk, so options may come in any order. No database or socket is opened here, and values are
 * checked for form and range only.
 */
#include "command_line.hpp"

#include <charconv>
#include <functional>
#include <map>
#include <optional>

#include "client_address.hpp"

namespace vorlane::service {

namespace {

// This is the largest pace accepted, the bound itself included. The --pace message writes the
// figure out, so the two must change together.
constexpr double kLongestPaceSeconds = 3600.0;
// Threads only wait on connections and answer requests, so more than this
// would be a typing error, not a larger service.
constexpr std::size_t kMostThreads = 256;
// Each hashing thread takes 64 MiB while it checks a password.
constexpr std::size_t kMostHashThreads = 64;

// Splits at the last colon, so the colons of an IPv6 host stay in the host: "[::1]:8787" is cut
// into "[::1]" and "8787", and the brackets then come off to leave "::1".
Result<std::pair<std::string, int>> parse_listen_address(const std::string& text) {
    const auto colon = text.rfind(':');
    // A colon in first place means the host is missing, as in ":8787".
    if (colon == std::string::npos || colon == 0) {
        return Error{"--listen wants HOST:PORT, got '" + text + "'"};
    }
    std::string host = text.substr(0, colon);
    // The brackets only keep the address apart from the port. "[]:80" leaves an empty host here,
    // which the check further down refuses.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string port_text = text.substr(colon + 1);
    int port = -1;
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first character that doesn't fit, so comparing end with the end of
    // the text is what refuses "80x". It does read a minus sign, hence the check below 0, and
    // reports an error for an empty port or one too large for an int. Port 0 passes and asks for a
    // free port.
    if (error != std::errc() || end != port_text.data() + port_text.size() || port < 0 ||
        port > 65535 || host.empty()) {
        return Error{"--listen wants HOST:PORT with a port from 0 to 65535, got '" + text + "'"};
    }
    return std::make_pair(host, port);
}

// Walks "--name value" pairs and bare "--flag"s, calling the matching setter.
// Every option of a subcommand is listed with whether it takes a value.
struct Option {
    // When false, the word after the option is left to be read as the next option, and apply gets
    // an empty string.
    bool takes_value;
    // Stores the value, or answers an Error that ends the parse. The setters in this file hold
    // references to the parser's locals, so an Option must not be used after that parser has
    // returned.
    std::function<Result<void>(const std::string&)> apply;
};

// Applies options from left to right, starting at the word with index first. A repeated option
// calls its setter again: a single setting keeps the last value, while a list such as the trusted
// proxies grows by one.
Result<void> apply_options(const std::vector<std::string>& arguments, std::size_t first,
                           const std::map<std::string, Option>& options) {
    for (std::size_t index = first; index < arguments.size(); ++index) {
        // The whole word must match a key, so "--db=file" is an unknown option; the value has to
        // be a word of its own.
        const auto found = options.find(arguments[index]);
        if (found == options.end()) {
            return Error{"unknown option '" + arguments[index] + "'"};
        }
        std::string value;
        if (found->second.takes_value) {
            // Guards the read of the next word when the option is the last one on the line.
            if (index + 1 >= arguments.size()) {
                return Error{arguments[index] + " needs a value"};
            }
            // Moving index on here keeps the loop from reading the value as an option. The word is
            // taken whatever it looks like, so in "--keep-days -1" the "-1" reaches the setter,
            // which refuses it by its range.
            value = arguments[++index];
        }
        if (auto applied = found->second.apply(value); !applied) {
            return applied;
        }
    }
    return {};
}

// Makes an option that copies its value into target, which must outlive the Option because only a
// reference is kept.
Option text_option(std::string& target) {
    return Option{true, [&target](const std::string& value) -> Result<void> {
                      // Refusing an empty value lets an empty target mean "not given" later on,
                      // which require and the check of the TLS pair rely on.
                      if (value.empty()) {
                          return Error{"an option was given an empty value"};
                      }
                      target = value;
                      return {};
                  }};
}

// Tells a missing option by its empty string, so it suits targets that start empty and are filled
// by text_option. Call it after apply_options; before that, each target is still empty.
Result<void> require(const std::string& value, const char* option) {
    if (value.empty()) {
        return Error{std::string(option) + " is required"};
    }
    return {};
}

// Reads the whole text as a number of type T: nothing when any of it is not
// part of one, so "8x" or "" is refused rather than read as 8 or 0.
template <typename T>
std::optional<T> number_from(const std::string& value) {
    // The type chosen by the caller sets the first limit: from_chars reads no minus sign into an
    // unsigned type, so "-1" is refused for a std::size_t instead of wrapping to a huge number.
    T number{};
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // A number too large for T sets error although all its digits were read, so both checks are
    // needed.
    if (error != std::errc() || end != value.data() + value.size()) {
        return std::nullopt;
    }
    return number;
}

// Starts from the defaults of ServeCommand and overwrites only what the options name, so no option
// is required here.
Result<Command> parse_serve(const std::vector<std::string>& arguments) {
    ServeCommand command;
    // Lives outside the setter, which captures it by reference, so that it keeps its value from
    // one --allow-origin to the next.
    bool origins_given = false;
    std::string certificate;
    std::string private_key;
    // The setters point into command and the locals above, so these must be declared before the
    // table and stay in place until the walk is over.
    const std::map<std::string, Option> options = {
        {"--db", text_option(command.database)},
        {"--listen", Option{true,
                            [&](const std::string& value) -> Result<void> {
                                // A bad address leaves the setter at this point, before host or
                                // port is stored, so the two change together or not at all.
                                const auto [host, port] = TRY(parse_listen_address(value));
                                command.server.host = host;
                                command.server.port = port;
                                return {};
                            }}},
        {"--allow-origin", Option{true,
                                  [&](const std::string& value) -> Result<void> {
                                      // The first one given replaces the defaults.
                                      if (!origins_given) {
                                          // With "--allow-origin A --allow-origin B" the first
                                          // call empties the defaults and adds A, and the second
                                          // only adds B. Clearing on each call would leave B
                                          // alone.
                                          command.server.allowed_origins.clear();
                                          origins_given = true;
                                      }
                                      command.server.allowed_origins.push_back(value);
                                      return {};
                                  }}},
        {"--tls-cert", text_option(certificate)},
        {"--tls-key", text_option(private_key)},
        {"--demo", Option{false,
                          [&](const std::string&) -> Result<void> {
                              command.demo = true;
                              return {};
                          }}},
        {"--pace", Option{true,
                          [&](const std::string& value) -> Result<void> {
                              const auto seconds = number_from<double>(value);
                              // The range is written as a negated "inside" test because from_chars
                              // also reads "nan" as a double. Each comparison with NaN is false,
                              // so the negation refuses it, where "below or above" would let it
                              // through. Zero is refused and 3600 accepted.
                              if (!seconds || !(*seconds > 0 && *seconds <= kLongestPaceSeconds)) {
                                  return Error{"--pace wants seconds between 0 and 3600, got '" +
                                               value + "'"};
                              }
                              command.pace_seconds = *seconds;
                              return {};
                          }}},
        {"--threads", Option{true,
                             [&](const std::string& value) -> Result<void> {
                                 const auto threads = number_from<std::size_t>(value);
                                 if (!threads || *threads < 1 || *threads > kMostThreads) {
                                     return Error{"--threads wants a whole number from 1 to " +
                                                  std::to_string(kMostThreads) + ", got '" + value +
                                                  "'"};
                                 }
                                 command.server.threads = *threads;
                                 return {};
                             }}},
        {"--hash-threads",
         Option{true,
                [&](const std::string& value) -> Result<void> {
                    const auto threads = number_from<std::size_t>(value);
                    // At the upper bound, 64 threads of 64 MiB each come to 4 GiB while all of
                    // them are hashing.
                    if (!threads || *threads < 1 || *threads > kMostHashThreads) {
                        return Error{"--hash-threads wants a whole number from 1 to " +
                                     std::to_string(kMostHashThreads) + ", got '" + value + "'"};
                    }
                    command.server.hash_threads = *threads;
                    return {};
                }}},
        {"--max-connections-per-address",
         Option{true,
                [&](const std::string& value) -> Result<void> {
                    const auto most = number_from<std::size_t>(value);
                    // Zero is let through on purpose as "no limit", so only text that isn't a
                    // whole number is refused.
                    if (!most) {
                        return Error{
                            "--max-connections-per-address wants a whole number (0 for no "
                            "limit), got '" +
                            value + "'"};
                    }
                    command.server.max_connections_per_address = *most;
                    return {};
                }}},
        {"--max-connections",
         Option{true,
                [&](const std::string& value) -> Result<void> {
                    const auto most = number_from<std::size_t>(value);
                    // Unlike the cap per address, this one has no "no limit" value, so 0 is
                    // refused.
                    if (!most || *most < 1) {
                        return Error{"--max-connections wants a whole number from 1, got '" +
                                     value + "'"};
                    }
                    command.server.max_connections = *most;
                    return {};
                }}},
        {"--trusted-proxy",
         Option{true,
                [&](const std::string& value) -> Result<void> {
                    auto address = canonical_address(value);
                    if (!address) {
                        return Error{"--trusted-proxy wants an IP address, got '" + value + "'"};
                    }
                    command.server.trusted_proxies.push_back(*address);
                    return {};
                }}},
        {"--host-name",
         Option{true,
                [&](const std::string& value) -> Result<void> {
                    // A colon, slash or space shows that more than a name was given, such as
                    // "example.org:443" or a whole URL.
                    if (value.empty() || value.find_first_of(":/ ") != std::string::npos) {
                        return Error{"--host-name wants a host name, got '" + value + "'"};
                    }
                    command.server.host_names.push_back(value);
                    return {};
                }}},
        {"--client-header",
         Option{true,
                [&](const std::string& value) -> Result<void> {
                    // The value must match in lower case. The setting holds one header, so a
                    // second --client-header replaces the first.
                    if (value == "x-real-ip") {
                        command.server.client_header = ClientHeader::real_ip;
                    } else if (value == "x-forwarded-for") {
                        command.server.client_header = ClientHeader::forwarded_for;
                    } else {
                        return Error{"--client-header wants x-real-ip or x-forwarded-for, got '" +
                                     value + "'"};
                    }
                    return {};
                }}},
        {"--time-zone", text_option(command.time_zone)},
        {"--on-silent", text_option(command.on_silent)},
        {"--keep-days", Option{true,
                               [&](const std::string& value) -> Result<void> {
                                   const auto days = number_from<int>(value);
                                   // The type is signed, so "-1" is read as a number and it is
                                   // this range check that refuses it. Zero is a valid setting.
                                   if (!days || *days < 0 || *days > kMostKeepDays) {
                                       return Error{"--keep-days wants a whole number from 0 to " +
                                                    std::to_string(kMostKeepDays) + ", got '" +
                                                    value + "'"};
                                   }
                                   command.keep_days = *days;
                                   return {};
                               }}},
        {"--seed", Option{true,
                          [&](const std::string& value) -> Result<void> {
                              const auto seed = number_from<std::uint64_t>(value);
                              if (!seed) {
                                  return Error{"--seed wants a whole number"};
                              }
                              // The seed is optional in the command, so "--seed 0" still counts as
                              // given.
                              command.seed = *seed;
                              return {};
                          }}},
    };
    // Word 0 is the subcommand itself, so the options start at 1.
    TRY(apply_options(arguments, 1, options));
    // The two tests differ exactly when one file was given without the other. This has to wait
    // until the whole line is read, because either option may come first.
    if (certificate.empty() != private_key.empty()) {
        return Error{"--tls-cert and --tls-key go together"};
    }
    // Both are set or both are empty by now, so testing one is enough.
    if (!certificate.empty()) {
        command.server.tls = TlsFiles{certificate, private_key};
    }
    if (!command.demo && (command.seed.has_value())) {
        return Error{"--seed only makes sense with --demo"};
    }
    // The setters still refer to command, so nothing may call them once it has been moved from.
    return Command(std::move(command));
}

// The administration commands share their options: a database, a user and,
// for add-unit, a unit name.
template <typename AdminCommand>
Result<Command> parse_admin(const std::vector<std::string>& arguments) {
    // AdminCommand must be default-constructible and have database and user strings;
    // AddUnitCommand also has a unit.
    AdminCommand command;
    std::map<std::string, Option> options = {
        {"--db", text_option(command.database)},
        {"--user", text_option(command.user)},
    };
    // if constexpr drops this branch for the other command types, which therefore need no unit
    // member. For them "--unit" stays out of the table and is refused as unknown.
    if constexpr (std::is_same_v<AdminCommand, AddUnitCommand>) {
        options.emplace("--unit", text_option(command.unit));
    }
    TRY(apply_options(arguments, 1, options));
    // The order here decides what is reported first: with no options at all, the user is told
    // about --db.
    TRY(require(command.database, "--db"));
    TRY(require(command.user, "--user"));
    if constexpr (std::is_same_v<AdminCommand, AddUnitCommand>) {
        TRY(require(command.unit, "--unit"));
    }
    return Command(std::move(command));
}

// The panel table's commands: every option each takes is required.
Result<Command> parse_panel_command(const std::vector<std::string>& arguments) {
    // front() needs a first word, which parse_command_line has made sure of. The same word decides
    // below which options exist and which command is built.
    const std::string& name = arguments.front();
    std::string database;
    std::string user;
    std::string address;
    std::string panel_name;
    std::string hours;
    std::map<std::string, Option> options = {{"--db", text_option(database)}};
    // "panels" takes no user, so giving it --user is an unknown option, not one silently ignored.
    if (name != "panels") {
        options.emplace("--user", text_option(user));
    }
    if (name == "name-panel") {
        options.emplace("--address", text_option(address));
        options.emplace("--name", text_option(panel_name));
    }
    if (name == "set-hours") {
        options.emplace("--hours", text_option(hours));
    }
    TRY(apply_options(arguments, 1, options));
    // Pairs each option with the local its setter filled. The map is walked in the order of its
    // keys, so "name-panel" with no options reports --address first, then --db on the next try.
    for (const auto& [option, value] :
         std::map<std::string, const std::string*>{{"--db", &database},
                                                   {"--user", &user},
                                                   {"--address", &address},
                                                   {"--name", &panel_name},
                                                   {"--hours", &hours}}) {
        // The option table doubles as the list of what is required, so an option added to it must
        // also get an entry in the map above, or its absence goes unnoticed.
        if (options.contains(option)) {
            TRY(require(*value, option.c_str()));
        }
    }
    // The fields are filled by position and are all given as strings, so a swapped pair would
    // still compile. Keep this order in step with the struct.
    if (name == "name-panel") {
        return Command(NamePanelCommand{database, user, address, panel_name});
    }
    if (name == "set-hours") {
        return Command(SetHoursCommand{database, user, hours});
    }
    // Only "panels" is left, because the caller sends no other names here.
    return Command(PanelsCommand{database});
}

}  // namespace

// Expects the subcommand as the first word, so the program's own name must already be removed.
// Each parser gets the whole list and skips that word itself.
Result<Command> parse_command_line(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return Error{"no command given"};
    }
    const std::string& name = arguments.front();
    if (name == "serve") {
        return parse_serve(arguments);
    }
    if (name == "add-account") {
        return parse_admin<AddAccountCommand>(arguments);
    }
    if (name == "set-password") {
        return parse_admin<SetPasswordCommand>(arguments);
    }
    if (name == "rotate-slug") {
        return parse_admin<RotateSlugCommand>(arguments);
    }
    if (name == "add-unit") {
        return parse_admin<AddUnitCommand>(arguments);
    }
    if (name == "put-records") {
        return parse_admin<PutRecordsCommand>(arguments);
    }
    // parse_panel_command treats a name it doesn't test for as "panels", so a name added here
    // needs its own branch there.
    if (name == "name-panel" || name == "set-hours" || name == "panels") {
        return parse_panel_command(arguments);
    }
    // Help is recognised only as the first word, and words after it are ignored. "serve --help"
    // goes to parse_serve and is refused as an unknown option.
    if (name == "help" || name == "--help" || name == "-h") {
        return Command(HelpCommand{});
    }
    return Error{"unknown command '" + name + "'"};
}

// The option names, defaults and limits in this text are written by hand, so a change to an option
// table or to a default has to be repeated here.
std::string usage_text() {
    // In a raw string, line breaks, indentation and quotes are printed as they stand. A closing
    // parenthesis directly followed by a double quote would end the text early.
    return R"(Usage:
  vorlane-service serve [--listen HOST:PORT] [--db FILE] [--allow-origin ORIGIN]...
                        [--tls-cert FILE --tls-key FILE] [--threads N] [--hash-threads N]
                        [--max-connections-per-address N] [--max-connections N]
                        [--trusted-proxy ADDRESS]... [--client-header HEADER]
                        [--host-name NAME]...
                        [--time-zone ZONE] [--keep-days N] [--on-silent COMMAND]
                        [--demo [--pace SECONDS] [--seed N]]
      Serves the panel protocol at /sincronizar/painel.php (default 127.0.0.1:8787,
      database vorlane-service.db). Port 0 picks a free port.
      Panels get the records of the current local day only; --time-zone names
      the zone of that day (default the machine's; America/Sao_Paulo for
      Brasília time). Records and call strips older than --keep-days whole days
      before today (default 1; 0 keeps nothing from before midnight) are
      deleted from the database. Each --allow-origin
      replaces the default origins (vorlane://localhost, http://vorlane.localhost).
      --threads sets the threads that serve the connections (default twice the
      cores, at least 4); a kept-alive connection holds none between requests.
      --hash-threads sets how many passwords are checked at once, each taking
      64 MiB (default half the cores, and no more than half the service's
      memory limit, such as the unit's MemoryMax, can hold).
      --max-connections-per-address caps the connections one client address may
      hold at once (default 64; 0 for no limit); behind a reverse proxy, whose
      address every connection then comes from, name the proxy instead.
      --max-connections caps the connections of all clients together (default
      4096); past it, new connections are closed at once.
      --trusted-proxy names a reverse proxy (an IP address; repeatable): from it
      the client is the one named by the header that --client-header picks,
      for the sign-in throttle and the caps, and the proxy's own connections
      are not capped per address. The header of any other peer is ignored.
      --client-header x-real-ip (the default, as nginx's "proxy_set_header
      X-Real-IP $remote_addr" sets it) or x-forwarded-for (its last hop, over
      all of its lines, as a proxy that appends to it writes). A port,
      brackets or a zone around the address are understood; a header that
      names no address leaves the proxy's own.
      The status page at /painel/estado lists an account's panels after a
      sign-in with its user name and password. It answers only requests whose
      Host is an IP address, localhost, the --listen name or a --host-name
      (repeatable), such as the name a reverse proxy passes on. A panel is
      silent when it has not polled for over 2 minutes inside its account's
      opening hours; --on-silent runs COMMAND (under /bin/sh, at most 30 s)
      when one turns silent and when it answers again, with the panel in
      VORLANE_PANEL_* environment variables and PATH, and nothing else of the
      service's environment.
      --demo keeps a demo account (user "demo", password from VORLANE_DEMO_PASSWORD,
      default "demo") with two units and moves made-up patients along every
      SECONDS (default 8); --seed makes the simulation repeatable.
  vorlane-service add-account --db FILE --user NAME      (password on standard input)
      Creates an account and prints its slug.
  vorlane-service set-password --db FILE --user NAME     (password on standard input)
  vorlane-service rotate-slug --db FILE --user NAME
      Gives the account a new slug and prints it; panels signed in with the old
      one must sign in again.
  vorlane-service add-unit --db FILE --user NAME --unit "UBS Vila Nova"
  vorlane-service put-records --db FILE --user NAME < records.json
      Inserts or updates attendance records (a JSON list) by id_atendimento.
  vorlane-service name-panel --db FILE --user NAME --address A --name "Recepção 1"
      Names the account's panels at address A on the status page.
  vorlane-service set-hours --db FILE --user NAME --hours "seg-sex 07:00-19:00"
      Sets the account's opening hours (several stretches separated by ";").
  vorlane-service panels --db FILE
      Prints the table of panels: account, address, user agent, name, first
      and last poll, last sign-in.
)";
}

}  // namespace vorlane::service
