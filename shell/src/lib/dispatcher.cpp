#include "dispatcher.hpp"

#include <utility>

#include "command_errors.hpp"
#include "command_handler.hpp"
#include "permissions.hpp"

namespace vorlane {

Dispatcher::Dispatcher(const Permissions& permissions, CommandHandler& commands,
                       BuiltinOperations& builtins)
    : permissions_(permissions), commands_(commands), builtins_(builtins) {}

void Dispatcher::dispatch(const CallOrigin& origin, const std::string& name,
                          const nlohmann::json& args, Completion done) {
    const bool is_builtin = name.find(':') != std::string::npos;
    if (!is_builtin) {
        // Application commands are outside the grant, but they still answer
        // only the panel's own page: a foreign page gets the same refusal as
        // for a built-in operation, so it learns nothing about what exists.
        if (!Permissions::is_trusted(origin)) {
            done(command_not_allowed(name));
            return;
        }
        commands_.handle(name, args, std::move(done));
        return;
    }

    if (!permissions_.allows(origin, name)) {
        done(command_not_allowed(name));
        return;
    }
    if (name == "opener:open_url") {
        auto url = string_argument(args, "url", name);
        if (!url) {
            done(url.error());
            return;
        }
        if (!permissions_.url_in_opener_scope(url.value())) {
            done(url_not_in_scope(url.value()));
            return;
        }
    }
    builtins_.call(name, args, std::move(done));
}

}  // namespace vorlane
