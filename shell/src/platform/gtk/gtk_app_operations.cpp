/*
 * Answers questions about the program from the configured identity and keeps the ids of the page's
 * app listeners. A call runs down the operation names, returns at the first match and ends in a
 * refusal when none fits.
 */
#include <webkit2/webkit2.h>

#include "command_handler.hpp"
#include "gtk_builtin_operations.hpp"

namespace vorlane::gtk {

using nlohmann::json;

CommandResult GtkBuiltinOperations::app_operation(const std::string& operation, const json& args) {
    const AppIdentity& identity = context_.config.identity;
    if (operation == "name") return reply(identity.product_name);
    if (operation == "version") return reply(identity.version_text);
    if (operation == "identifier") return reply(identity.identifier);
    // The program runs as a plain executable, not from an installer package.
    if (operation == "package_kind") return reply("executable");
    // The numbers come from the WebKitGTK library loaded at run time: version text 1.2.0 on
    // WebKitGTK 2.44.1 gives `1.2.0 (WebKitGTK 2.44.1)`.
    if (operation == "shell_version") {
        return reply(identity.version_text + " (WebKitGTK " +
                     std::to_string(webkit_get_major_version()) + "." +
                     std::to_string(webkit_get_minor_version()) + "." +
                     std::to_string(webkit_get_micro_version()) + ")");
    }
    if (operation == "register_listener") {
        // Event listeners draw from the same counter, so resources:close can find the owner from
        // the id alone.
        const std::uint32_t id = next_id_++;
        app_listeners_.insert(id);
        return reply(id);
    }
    if (operation == "remove_listener") {
        app_listeners_.erase(TRY(unsigned_argument(args, "id", "app:remove_listener")));
        return nothing();
    }
    return refuse("Command app:" + operation + " is not implemented by this shell");
}

}  // namespace vorlane::gtk
