#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "command_call.hpp"
#include "credential_store.hpp"

namespace vorlane {

// The fixed sentence that follows the name in `greet`'s reply.
inline constexpr std::string_view kGreetingSentence =
    "This greeting came from the native side of the vorlane shell.";

// Answers the application's own commands:
//   greet        {name: string}  -> "Hello, <name>! " + kGreetingSentence
//   salvar_senha {senha: string} -> nothing; the password replaces the stored one
//   ler_senha    {}              -> the stored password, "" when none or unreadable
// Any other name is refused with "Command <name> not found". The password is
// handed to the credential store and to nobody else: it is never logged.
class CommandHandler {
  public:
    explicit CommandHandler(CredentialStore& credentials) : credentials_(credentials) {}
    CommandHandler(const CommandHandler&) = delete;
    CommandHandler& operator=(const CommandHandler&) = delete;

    // Calls `done` exactly once: at once for `greet` and refusals, when the
    // store answers for the two password commands.
    void handle(const std::string& name, const nlohmann::json& args, Completion done);

  private:
    CredentialStore& credentials_;
};

// Reads the string argument `argument` of `command` from `args`; the error is
// the invalid-arguments refusal with the JSON reader's cause.
Result<std::string> string_argument(const nlohmann::json& args, std::string_view argument,
                                    std::string_view command);

// Reads the unsigned integer argument `argument` (a resource id) of `command`
// from `args`; refused with the same text as a string argument, the cause
// saying what was wrong.
Result<std::uint32_t> unsigned_argument(const nlohmann::json& args, std::string_view argument,
                                        std::string_view command);

}  // namespace vorlane
