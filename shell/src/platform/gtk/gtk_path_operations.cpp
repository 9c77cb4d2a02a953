/*
 * Answers the page's path questions with GLib and the path_text helpers, working on the text of
 * paths rather than on the files they name. Base directories are looked up by name and may be
 * extended by a relative part; resolve and join fold a list of parts into one path; the remaining
 * operations examine a single `path` argument. Strings that GLib allocates are copied into
 * std::string before g_autofree releases them.
 */
#include <glib.h>

#include <optional>
#include <vector>

#include "command_handler.hpp"
#include "gtk_builtin_operations.hpp"
#include "gtk_operation_values.hpp"
#include "path_text.hpp"

namespace vorlane::gtk {

using nlohmann::json;

namespace {

// GLib gives `/srv/panel` for `/srv/panel/logo.png`, and `.` for a bare `logo.png`. The returned
// std::string is built before the GLib buffer is freed.
std::string dirname_of(const std::string& path) {
    g_autofree gchar* dir = g_path_get_dirname(path.c_str());
    return dir;
}

// The base directories a page may ask for, by their usual names.
std::optional<std::string> base_directory(const std::string& name, const std::string& identifier) {
    // The application's own folders are the user's base folder plus the identifier:
    // `/home/u/.config` and `org.example.panel` give `/home/u/.config/org.example.panel`. The path
    // is only composed; the folder is not created.
    auto app_folder = [&](const gchar* base) {
        g_autofree gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
        return std::string(path);
    };
    auto special = [](GUserDirectory directory) -> std::optional<std::string> {
        // GLib returns null for a special folder that is not set up, which must be caught before a
        // std::string is made from it. The text belongs to GLib and is not freed here.
        const gchar* path = g_get_user_special_dir(directory);
        if (!path) return std::nullopt;
        return std::string(path);
    };
    if (name == "home") return std::string(g_get_home_dir());
    if (name == "temp") return std::string(g_get_tmp_dir());
    if (name == "config") return std::string(g_get_user_config_dir());
    // GLib has a single user data directory, so the local and the general name lead to the same
    // place; the application variants below do likewise.
    if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
    if (name == "cache") return std::string(g_get_user_cache_dir());
    if (name == "runtime") return std::string(g_get_user_runtime_dir());
    if (name == "appConfig") return app_folder(g_get_user_config_dir());
    if (name == "appData" || name == "appLocalData") return app_folder(g_get_user_data_dir());
    if (name == "appCache") return app_folder(g_get_user_cache_dir());
    if (name == "appLog") return app_folder(g_get_user_state_dir());
    if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
    if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
    if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
    if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
    if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
    return std::nullopt;
}

}  // namespace

CommandResult GtkBuiltinOperations::path_operation(const std::string& operation, const json& args) {
    const std::string command = "path:" + operation;
    if (operation == "resolve_directory") {
        const std::string directory = TRY(string_argument(args, "directory", command));
        auto base = base_directory(directory, context_.config.identity.identifier);
        // An empty result means either a name not in the table or a special folder the user has
        // not set up; both get this text.
        if (!base) return refuse("unknown base directory: " + directory);
        if (args.contains("path") && args["path"].is_string()) {
            g_autofree gchar* joined =
                g_build_filename(base->c_str(), args["path"].get<std::string>().c_str(), nullptr);
            return reply(path_text::normalize(joined));
        }
        return reply(*base);
    }
    if (operation == "resolve" || operation == "join") {
        const std::vector<std::string> paths = args.is_object() && args.contains("paths")
                                                   ? string_list(args["paths"])
                                                   : std::vector<std::string>{};
        std::string result;
        for (const std::string& part : paths) {
            // Resolve starts again at an absolute part, join does not: `/a`, `b`, `/c` resolves to
            // `/c` but joins to `/a/b/c`. An empty result also starts afresh, so the first part is
            // taken as it stands and a relative one gains no leading slash.
            const bool starts_afresh =
                result.empty() || (operation == "resolve" && g_path_is_absolute(part.c_str()));
            if (starts_afresh) {
                result = part;
            } else {
                g_autofree gchar* joined = g_build_filename(result.c_str(), part.c_str(), nullptr);
                result = joined;
            }
        }
        // A relative result is completed from the process's current directory, with `.` and `..`
        // removed; an empty list therefore resolves to that directory itself. The file need not
        // exist, and symbolic links are not followed.
        if (operation == "resolve" && !g_path_is_absolute(result.c_str())) {
            g_autofree gchar* absolute = g_canonicalize_filename(result.c_str(), nullptr);
            return reply(std::string(absolute));
        }
        return reply(path_text::normalize(result));
    }
    // The operations below share this argument, so it is read before their names are compared; an
    // unknown operation passes through this check too.
    const std::string path = TRY(string_argument(args, "path", command));
    if (operation == "normalize") return reply(path_text::normalize(path));
    if (operation == "dirname") return reply(dirname_of(path));
    if (operation == "basename") {
        // An `ext` that is absent or not a string counts as an empty suffix.
        const std::string suffix = args.contains("ext") && args["ext"].is_string()
                                       ? args["ext"].get<std::string>()
                                       : std::string();
        return reply(path_text::base_name(path, suffix));
    }
    if (operation == "extname") {
        auto extension = path_text::extension(path);
        // A path without an extension is an error for the caller, not an empty answer.
        if (!extension) return refuse("path:extname: " + path + " has no extension");
        return reply(*extension);
    }
    if (operation == "is_absolute") return reply(path_text::is_absolute(path));
    return refuse("Command " + command + " is not implemented by this shell");
}

}  // namespace vorlane::gtk
