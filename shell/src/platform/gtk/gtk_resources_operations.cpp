/*
 * Closes a page resource by its id, whichever table holds it.
 */
#include "command_handler.hpp"
#include "gtk_builtin_operations.hpp"

namespace vorlane::gtk {

using nlohmann::json;

CommandResult GtkBuiltinOperations::resources_operation(const std::string& operation,
                                                        const json& args) {
    if (operation != "close")
        return refuse("Command resources:" + operation + " is not implemented by this shell");
    const auto rid = TRY(unsigned_argument(args, "rid", "resources:close"));
    // The tables are tried in turn and the first hit stops the search: for an event listener, the
    // image table reports false and erase returns 1. Closing the same id twice is refused, unlike
    // a repeated unlisten.
    if (!images_.close(rid) && event_listeners_.erase(rid) == 0 && app_listeners_.erase(rid) == 0) {
        return refuse("resources:close: no resource with this `rid`");
    }
    return nothing();
}

}  // namespace vorlane::gtk
