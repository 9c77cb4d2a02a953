/*
 * Splits a command name into group and operation and routes it to the code for that group. Groups
 * such as window and path return a result, which is passed to the completion here; opener, speech
 * and sound are given the completion itself and answer through it. Menu, tray and unknown groups
 * are refused with the full name in the text.
 */
#include "gtk_builtin_operations.hpp"

#include <utility>

#include "command_handler.hpp"

// The table that routes each group of operations; every group lives in a
// file of its own (gtk_<group>_operations.cpp, image_table.cpp).

namespace vorlane::gtk {

using nlohmann::json;

namespace {

// Only the first colon separates: `app:name` gives `app` and `name`. Without a colon, find returns
// npos and npos + 1 wraps to 0, so `app` gives `app` twice and is then refused as an unknown
// operation.
std::pair<std::string, std::string> split_name(const std::string& name) {
    const auto colon = name.find(':');
    return {name.substr(0, colon), name.substr(colon + 1)};
}

}  // namespace

// Context and window are held by reference and must outlive this object. The counter is declared
// before the image table, so it is already 1 when the table receives it.
GtkBuiltinOperations::GtkBuiltinOperations(const AppContext& context, MainWindow& window)
    : context_(context), window_(window), images_(next_id_), sounds_(context.assets) {}

GtkBuiltinOperations::~GtkBuiltinOperations() {
    *alive_ = false;
}

void GtkBuiltinOperations::call(const std::string& name, const json& args, Completion done) {
    const auto [group, operation] = split_name(name);
    if (group == "opener") {
        opener_operation(operation, args, std::move(done));
    } else if (group == "speech" || group == "sound") {
        // Two groups share this member, so it gets the full name; the operation alone would not
        // tell them apart.
        sounds_.call(name, args, std::move(done));
    } else if (group == "window") {
        done(window_operation(operation, args));
    } else if (group == "webview") {
        done(webview_operation(operation, args));
    } else if (group == "app") {
        done(app_operation(operation, args));
    } else if (group == "event") {
        done(event_operation(operation, args));
    } else if (group == "image") {
        done(images_.operation(operation, args));
    } else if (group == "path") {
        done(path_operation(operation, args));
    } else if (group == "resources") {
        done(resources_operation(operation, args));
    } else if (group == "menu") {
        done(refuse("Menus are not available: this kiosk panel has no menu (" + name + ")"));
    } else if (group == "tray") {
        done(refuse("Tray icons are not available: this kiosk panel has no tray icon (" + name +
                    ")"));
    } else {
        done(refuse("Command " + name + " is not implemented by this shell"));
    }
}

}  // namespace vorlane::gtk
