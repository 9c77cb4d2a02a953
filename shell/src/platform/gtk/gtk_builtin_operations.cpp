#include "gtk_builtin_operations.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "command_handler.hpp"
#include "desktop_opener.hpp"
#include "main_window.hpp"
#include "panel_web_view.hpp"
#include "path_text.hpp"

namespace vorlane::gtk {

namespace {

using nlohmann::json;

std::pair<std::string, std::string> split_name(const std::string& name) {
    const auto colon = name.find(':');
    return {name.substr(0, colon), name.substr(colon + 1)};
}

json point(double x, double y) {
    return {{"x", x}, {"y", y}};
}
json size(double width, double height) {
    return {{"width", width}, {"height", height}};
}

// Positions and sizes go to the page in physical pixels, as the window shell's
// page API reports them; GTK works in logical ones.
json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? json(model) : json(nullptr)},
            {"position", point(area.x * scale, area.y * scale)},
            {"size", size(area.width * scale, area.height * scale)},
            {"scaleFactor", scale}};
}

std::string dirname_of(const std::string& path) {
    g_autofree gchar* dir = g_path_get_dirname(path.c_str());
    return dir;
}

// The base directories a page may ask for, by their usual names.
std::optional<std::string> base_directory(const std::string& name, const std::string& identifier) {
    auto app_folder = [&](const gchar* base) {
        g_autofree gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
        return std::string(path);
    };
    auto special = [](GUserDirectory directory) -> std::optional<std::string> {
        const gchar* path = g_get_user_special_dir(directory);
        if (!path) return std::nullopt;
        return std::string(path);
    };
    if (name == "home") return std::string(g_get_home_dir());
    if (name == "temp") return std::string(g_get_tmp_dir());
    if (name == "config") return std::string(g_get_user_config_dir());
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

std::vector<std::string> string_list(const json& value) {
    std::vector<std::string> list;
    if (value.is_string()) list.push_back(value.get<std::string>());
    if (value.is_array()) {
        for (const json& item : value) {
            if (item.is_string()) list.push_back(item.get<std::string>());
        }
    }
    return list;
}

}  // namespace

GtkBuiltinOperations::GtkBuiltinOperations(const AppContext& context, MainWindow& window)
    : context_(context),
      window_(window),
      images_(next_id_),
      sounds_(make_page_sounds(context.assets)) {}

GtkBuiltinOperations::~GtkBuiltinOperations() {
    *alive_ = false;
}

void GtkBuiltinOperations::call(const std::string& name, const json& args, Completion done) {
    const auto [group, operation] = split_name(name);
    if (group == "opener") {
        opener_operation(operation, args, std::move(done));
    } else if (group == "speech" || group == "sound") {
        sounds_->call(name, args, std::move(done));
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

CommandResult GtkBuiltinOperations::window_operation(const std::string& operation,
                                                     const json& args) {
    const WindowConfig& config = window_.config();
    if (args.is_object() && args.contains("label") && args["label"] != config.label) {
        return refuse("window not found: " + args["label"].dump());
    }
    GtkWindow* window = window_.window();
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* surface = gtk_widget_get_window(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState{};

    if (operation == "title") return reply(gtk_window_get_title(window) ?: "");
    if (operation == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                     nullptr);
        g_autofree gchar* theme_name = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme_name, nullptr);
        const bool dark_theme = dark || (theme_name && g_str_has_suffix(theme_name, "-dark"));
        return reply(dark_theme ? "dark" : "light");
    }
    if (operation == "scale_factor") return reply(scale);
    if (operation == "inner_position" || operation == "outer_position") {
        if (!surface) return reply(point(0, 0));
        int x = 0;
        int y = 0;
        if (operation == "inner_position") {
            gdk_window_get_origin(surface, &x, &y);
        } else {
            GdkRectangle frame;
            gdk_window_get_frame_extents(surface, &frame);
            x = frame.x;
            y = frame.y;
        }
        return reply(point(x * scale, y * scale));
    }
    if (operation == "inner_size" || operation == "outer_size") {
        if (!surface) return reply(size(0, 0));
        int width = gdk_window_get_width(surface);
        int height = gdk_window_get_height(surface);
        if (operation == "outer_size") {
            GdkRectangle frame;
            gdk_window_get_frame_extents(surface, &frame);
            width = frame.width;
            height = frame.height;
        }
        return reply(size(width * scale, height * scale));
    }
    if (operation == "cursor_position") {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0;
        int y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        return reply(point(x * scale, y * scale));
    }
    if (operation == "is_always_on_top") return reply((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (operation == "is_closable") return reply(gtk_window_get_deletable(window) != FALSE);
    if (operation == "is_decorated") return reply(gtk_window_get_decorated(window) != FALSE);
    if (operation == "is_enabled") return reply(gtk_widget_is_sensitive(widget) != FALSE);
    if (operation == "is_focused") return reply(gtk_window_is_active(window) != FALSE);
    if (operation == "is_fullscreen") return reply(window_.covers_monitor());
    if (operation == "is_maximizable") {
        return reply(config.maximizable && gtk_window_get_resizable(window));
    }
    if (operation == "is_maximized") return reply(window_.is_maximized());
    if (operation == "is_minimizable") return reply(config.minimizable);
    if (operation == "is_minimized") return reply((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (operation == "is_resizable") return reply(gtk_window_get_resizable(window) != FALSE);
    if (operation == "is_visible") return reply(gtk_widget_is_visible(widget) != FALSE);
    if (operation == "available_monitors") {
        json monitors = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        }
        return reply(std::move(monitors));
    }
    if (operation == "current_monitor") {
        return reply(
            monitor_json(surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr));
    }
    if (operation == "primary_monitor") {
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        if (!primary && gdk_display_get_n_monitors(display) > 0) {
            primary = gdk_display_get_monitor(display, 0);
        }
        return reply(monitor_json(primary));
    }
    if (operation == "monitor_from_point") {
        if (!args.is_object() || !args.contains("x") || !args.contains("y") ||
            !args["x"].is_number() || !args["y"].is_number()) {
            return refuse("invalid args `x`, `y` for command `window:monitor_from_point`");
        }
        const int x = static_cast<int>(std::floor(args["x"].get<double>() / scale));
        const int y = static_cast<int>(std::floor(args["y"].get<double>() / scale));
        return reply(monitor_json(gdk_display_get_monitor_at_point(display, x, y)));
    }
    if (operation == "get_all_windows") return reply(json::array({config.label}));
    if (operation == "internal_toggle_maximize") {
        if (config.maximizable && gtk_window_get_resizable(window)) window_.toggle_maximized();
        return nothing();
    }
    return refuse("Command window:" + operation + " is not implemented by this shell");
}

CommandResult GtkBuiltinOperations::webview_operation(const std::string& operation, const json&) {
    const std::string& label = window_.config().label;
    if (operation == "get_all_webviews") {
        return reply(json::array({{{"label", label}, {"windowLabel", label}}}));
    }
    // The web view fills its window, so it sits at the window's inner origin.
    if (operation == "webview_position") return reply(point(0, 0));
    if (operation == "webview_size") {
        GtkWidget* view = web_view_ ? web_view_->widget() : nullptr;
        if (!view) return reply(size(0, 0));
        const int scale = gtk_widget_get_scale_factor(view);
        return reply(size(gtk_widget_get_allocated_width(view) * scale,
                          gtk_widget_get_allocated_height(view) * scale));
    }
    // The developer tools are off in this build; the toggle does nothing.
    if (operation == "internal_toggle_devtools") return nothing();
    return refuse("Command webview:" + operation + " is not implemented by this shell");
}

CommandResult GtkBuiltinOperations::app_operation(const std::string& operation, const json& args) {
    const AppIdentity& identity = context_.config.identity;
    if (operation == "name") return reply(identity.product_name);
    if (operation == "version") return reply(identity.version_text);
    if (operation == "identifier") return reply(identity.identifier);
    // The program runs as a plain executable, not from an installer package.
    if (operation == "package_kind") return reply("executable");
    if (operation == "shell_version") {
        return reply(identity.version_text + " (WebKitGTK " +
                     std::to_string(webkit_get_major_version()) + "." +
                     std::to_string(webkit_get_minor_version()) + "." +
                     std::to_string(webkit_get_micro_version()) + ")");
    }
    if (operation == "register_listener") {
        const std::uint32_t id = next_id_++;
        app_listeners_.insert(id);
        return reply(id);
    }
    if (operation == "remove_listener") {
        auto id = unsigned_argument(args, "id", "app:remove_listener");
        if (!id) return id.error();
        app_listeners_.erase(id.value());
        return nothing();
    }
    return refuse("Command app:" + operation + " is not implemented by this shell");
}

CommandResult GtkBuiltinOperations::event_operation(const std::string& operation,
                                                    const json& args) {
    if (operation == "listen") {
        auto event = string_argument(args, "event", "event:listen");
        if (!event) return event.error();
        const std::uint32_t id = next_id_++;
        event_listeners_[id] = event.value();
        return reply(id);
    }
    if (operation == "unlisten") {
        auto id = unsigned_argument(args, "id", "event:unlisten");
        if (!id) return id.error();
        event_listeners_.erase(id.value());
        return nothing();
    }
    if (operation == "emit" || operation == "emit_to") {
        auto event = string_argument(args, "event", "event:" + operation);
        if (!event) return event.error();
        if (operation == "emit_to") {
            auto target = string_argument(args, "target", "event:emit_to");
            if (!target) return target.error();
            // Only window `main` exists: an event for any other target has nobody to reach.
            if (target.value() != window_.config().label) return nothing();
        }
        const json payload = args.contains("payload") ? args["payload"] : json(nullptr);
        for (const auto& [id, name] : event_listeners_) {
            if (name == event.value() && web_view_) {
                web_view_->deliver_event({{"event", name}, {"id", id}, {"payload", payload}});
            }
        }
        return nothing();
    }
    return refuse("Command event:" + operation + " is not implemented by this shell");
}

CommandResult GtkBuiltinOperations::path_operation(const std::string& operation, const json& args) {
    const std::string command = "path:" + operation;
    if (operation == "resolve_directory") {
        auto directory = string_argument(args, "directory", command);
        if (!directory) return directory.error();
        auto base = base_directory(directory.value(), context_.config.identity.identifier);
        if (!base) return refuse("unknown base directory: " + directory.value());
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
            const bool starts_afresh =
                result.empty() || (operation == "resolve" && g_path_is_absolute(part.c_str()));
            if (starts_afresh) {
                result = part;
            } else {
                g_autofree gchar* joined = g_build_filename(result.c_str(), part.c_str(), nullptr);
                result = joined;
            }
        }
        if (operation == "resolve" && !g_path_is_absolute(result.c_str())) {
            g_autofree gchar* absolute = g_canonicalize_filename(result.c_str(), nullptr);
            return reply(std::string(absolute));
        }
        return reply(path_text::normalize(result));
    }
    auto path = string_argument(args, "path", command);
    if (!path) return path.error();
    if (operation == "normalize") return reply(path_text::normalize(path.value()));
    if (operation == "dirname") return reply(dirname_of(path.value()));
    if (operation == "basename") {
        const std::string suffix = args.contains("ext") && args["ext"].is_string()
                                       ? args["ext"].get<std::string>()
                                       : std::string();
        return reply(path_text::base_name(path.value(), suffix));
    }
    if (operation == "extname") {
        auto extension = path_text::extension(path.value());
        if (!extension) return refuse("path:extname: " + path.value() + " has no extension");
        return reply(*extension);
    }
    if (operation == "is_absolute") return reply(path_text::is_absolute(path.value()));
    return refuse("Command " + command + " is not implemented by this shell");
}

CommandResult GtkBuiltinOperations::resources_operation(const std::string& operation,
                                                        const json& args) {
    if (operation != "close")
        return refuse("Command resources:" + operation + " is not implemented by this shell");
    auto rid = unsigned_argument(args, "rid", "resources:close");
    if (!rid) return rid.error();
    if (!images_.close(rid.value()) && event_listeners_.erase(rid.value()) == 0 &&
        app_listeners_.erase(rid.value()) == 0) {
        return refuse("resources:close: no resource with this `rid`");
    }
    return nothing();
}

void GtkBuiltinOperations::opener_operation(const std::string& operation, const json& args,
                                            Completion done) {
    if (operation == "open_url") {
        // The dispatcher has checked the URL against the opener's scope.
        auto url = string_argument(args, "url", "opener:open_url");
        if (!url) {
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
            if (args.contains("path")) paths = string_list(args["path"]);
        }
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
