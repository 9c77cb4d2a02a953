/*
 * Opens a URL with the desktop's default handler or shows files in the file manager. Both tasks
 * take over the completion; when the arguments are unusable, or the operation is unknown, the
 * completion is called here with the error instead.
 */
#include <vector>

#include "command_handler.hpp"
#include "desktop_opener.hpp"
#include "gtk_builtin_operations.hpp"
#include "gtk_operation_values.hpp"

namespace vorlane::gtk {

using nlohmann::json;

void GtkBuiltinOperations::opener_operation(const std::string& operation, const json& args,
                                            Completion done) {
    if (operation == "open_url") {
        // The dispatcher has checked the URL against the opener's scope.
        auto url = string_argument(args, "url", "opener:open_url");
        if (!url) {
            // The method returns nothing, so an error reaches the caller only through the
            // completion.
            done(url.error());
            return;
        }
        open_with_default_handler(url.value(), std::move(done));
        return;
    }
    if (operation == "reveal_item_in_dir") {
        std::vector<std::string> paths;
        if (args.is_object()) {
            if (args.contains("paths")) paths = string_list(args["paths"]);
            // A `path` replaces the list read from `paths`: with `paths` [/a] and `path` /b, only
            // /b is revealed.
            if (args.contains("path")) paths = string_list(args["path"]);
        }
        // Arguments that are no object, absent keys and lists without a single string all end up
        // here.
        if (paths.empty()) {
            done(refuse("invalid args `paths` for command `opener:reveal_item_in_dir`"));
            return;
        }
        reveal_in_file_manager(paths, std::move(done));
        return;
    }
    done(refuse("Command opener:" + operation + " is not implemented by this shell"));
}

}  // namespace vorlane::gtk
