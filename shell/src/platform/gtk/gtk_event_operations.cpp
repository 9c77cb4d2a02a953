/*
 * Keeps the page's event subscriptions and delivers emitted events to them through the attached
 * web view. Listening stores an event name under a new id; emitting compares the event with the
 * stored names and sends one message per matching id. The ids share a counter with the other page
 * resources, so resources:close can end a subscription too.
 */
#include "command_handler.hpp"
#include "gtk_builtin_operations.hpp"
#include "main_window.hpp"
#include "panel_web_view.hpp"

namespace vorlane::gtk {

using nlohmann::json;

CommandResult GtkBuiltinOperations::event_operation(const std::string& operation,
                                                    const json& args) {
    if (operation == "listen") {
        std::string event = TRY(string_argument(args, "event", "event:listen"));
        const std::uint32_t id = next_id_++;
        event_listeners_[id] = std::move(event);
        return reply(id);
    }
    if (operation == "unlisten") {
        // Erasing an id that is not in the map does nothing, so a repeated unlisten still
        // succeeds.
        event_listeners_.erase(TRY(unsigned_argument(args, "id", "event:unlisten")));
        return nothing();
    }
    if (operation == "emit" || operation == "emit_to") {
        const std::string event = TRY(string_argument(args, "event", "event:" + operation));
        if (operation == "emit_to") {
            const std::string target = TRY(string_argument(args, "target", "event:emit_to"));
            // Only window `main` exists: an event for any other target has nobody to reach.
            if (target != window_.config().label) return nothing();
        }
        // The key is tested first because reading an absent key of a const JSON object is
        // undefined; without a payload, listeners get null.
        const json payload = args.contains("payload") ? args["payload"] : json(nullptr);
        // The map is ordered by id, so older listeners come first: ids 3 and 5 on one event give
        // two messages, 3 then 5. With no web view attached nothing is sent, yet the emit
        // succeeds.
        for (const auto& [id, name] : event_listeners_) {
            if (name == event && web_view_) {
                web_view_->deliver_event({{"event", name}, {"id", id}, {"payload", payload}});
            }
        }
        return nothing();
    }
    return refuse("Command event:" + operation + " is not implemented by this shell");
}

}  // namespace vorlane::gtk
