#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "command_call.hpp"

namespace vorlane {

class CommandHandler;
class Permissions;

// The platform's implementation of the shell's built-in operations
// ("window:title", "opener:open_url", ...). The dispatcher only forwards names
// that the permission data grants, and the URL opener's scope is checked
// before "opener:open_url" gets here.
class BuiltinOperations {
  public:
    virtual ~BuiltinOperations() = default;
    virtual void call(const std::string& name, const nlohmann::json& args, Completion done) = 0;
};

// The one entry point for every page-to-shell call. Names of the form
// "group:operation" are built-in operations, checked against the permission
// data; any other name is an application command for the command handler.
class Dispatcher {
  public:
    Dispatcher(const Permissions& permissions, CommandHandler& commands,
               BuiltinOperations& builtins);

    void dispatch(const CallOrigin& origin, const std::string& name, const nlohmann::json& args,
                  Completion done);

  private:
    const Permissions& permissions_;
    CommandHandler& commands_;
    BuiltinOperations& builtins_;
};

}  // namespace vorlane
