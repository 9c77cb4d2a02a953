/*
 * Answers the shell's built-in calls by name: one opens a URL through the system, and any other is
 * refused.
 */
#include "win32_builtin_operations.hpp"

#include <utility>

#include "shell_opener.hpp"

namespace vorlane::win32 {

void Win32BuiltinOperations::call(const std::string& name, const nlohmann::json& args,
                                  Completion done) {
    if (name == "opener:open_url") {
        // The dispatcher has checked the address against the opener's scope.
        if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
            // The order of the tests matters: operator[] on a const json needs an existing key, so
            // `contains` comes before the type check.
            done(refuse("invalid args `url` for command `opener:open_url`: expected a string"));
            return;
        }
        open_with_default_handler(args["url"].get<std::string>(), std::move(done));
        return;
    }
    done(refuse("`" + name + "` is not available in the Windows shell"));
}

}  // namespace vorlane::win32
