/*
 * Reads and checks JSON arguments, then answers the page's own commands by comparing the name with
 * each known one. Each branch of handle returns after passing on or calling its completion, so
 * control reaches the final refusal only for an unknown name.
 */
#include "command_handler.hpp"

#include <limits>
#include <utility>

#include "command_errors.hpp"

namespace vorlane {

Result<std::string> string_argument(const nlohmann::json& args, std::string_view argument,
                                    std::string_view command) {
    try {
        // at() refuses a missing key and a non-object, get<> a non-string;
        // their messages are the cause the page sees.
        return args.at(std::string(argument)).get<std::string>();
    } catch (const nlohmann::json::exception& error) {
        return invalid_argument(argument, command, error.what());
    }
}

Result<std::uint32_t> unsigned_argument(const nlohmann::json& args, std::string_view argument,
                                        std::string_view command) {
    try {
        const nlohmann::json& value = args.at(std::string(argument));
        // The kind is tested before get<> because get<> converts between number kinds without
        // complaint: -1 would wrap round and 2.5 would become 2.
        if (!value.is_number_unsigned()) {
            return invalid_argument(
                argument, command,
                std::string("expected an unsigned integer, got ") + value.type_name());
        }
        const auto number = value.get<std::uint64_t>();
        // Reading 64 bits first lets the range be checked before narrowing: 4294967295 passes,
        // while 4294967296 is refused instead of becoming 0.
        if (number > std::numeric_limits<std::uint32_t>::max()) {
            return invalid_argument(argument, command, "the number is too large");
        }
        return static_cast<std::uint32_t>(number);
    } catch (const nlohmann::json::exception& error) {
        return invalid_argument(argument, command, error.what());
    }
}

void CommandHandler::handle(const std::string& name, const nlohmann::json& args, Completion done) {
    if (name == "greet") {
        auto who = string_argument(args, "name", name);
        if (!who) {
            done(who.error());
            return;
        }
        done(Reply("Hello, " + who.value() + "! " + std::string(kGreetingSentence)));
        return;
    }
    if (name == "salvar_senha") {
        auto password = string_argument(args, "senha", name);
        if (!password) {
            done(password.error());
            return;
        }
        // The callback owns the completion and captures nothing else, because the store may answer
        // after handle has returned, when the references name and args may no longer be valid.
        credentials_.save(std::move(password).value(),
                          [done = std::move(done)](const Result<void>& saved) {
                              if (!saved) {
                                  done(saved.error());
                                  return;
                              }
                              // An empty Reply resolves the promise with undefined; a JSON null
                              // would be a value.
                              done(Reply(std::nullopt));
                          });
        return;
    }
    if (name == "ler_senha") {
        // The store's load callback carries only a string, so this branch has no refusal to pass
        // on.
        credentials_.load(
            [done = std::move(done)](std::string password) { done(Reply(std::move(password))); });
        return;
    }
    done(command_not_found(name));
}

}  // namespace vorlane
