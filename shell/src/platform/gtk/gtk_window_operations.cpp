/*
 * Answers the page's questions about the window, the pointer and the monitors from the live GTK
 * and GDK state, and toggles maximizing. A call first checks that it is meant for this window,
 * then gathers the widget, its GDK window, display and scale, which the operations below share.
 * Coordinates are multiplied by the scale on the way out and divided by it on the way in. Monitors
 * are described by one helper, so each monitor query answers in the same shape.
 */
#include <gtk/gtk.h>

#include <cmath>

#include "command_handler.hpp"
#include "gtk_builtin_operations.hpp"
#include "gtk_operation_values.hpp"
#include "main_window.hpp"

namespace vorlane::gtk {

using nlohmann::json;

namespace {

// Positions and sizes go to the page in physical pixels, as the window shell's
// page API reports them; GTK works in logical ones.
json monitor_json(GdkMonitor* monitor) {
    // A query that finds no monitor passes null here, and the page receives JSON null.
    if (!monitor) return nullptr;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The monitor's own scale is used, which can differ from the window's: a logical area of 960
    // by 540 at scale 2 is reported as 1920 by 1080.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // GDK may not know the model, and building a JSON string from a null pointer must be avoided.
    return {{"name", model ? json(model) : json(nullptr)},
            {"position", point(area.x * scale, area.y * scale)},
            {"size", size(area.width * scale, area.height * scale)},
            {"scaleFactor", scale}};
}

}  // namespace

CommandResult GtkBuiltinOperations::window_operation(const std::string& operation,
                                                     const json& args) {
    const WindowConfig& config = window_.config();
    // Without a label the call means this window. A label that is not a string never equals the
    // configured one, so it is refused as well; dump can print any JSON value in the message.
    if (args.is_object() && args.contains("label") && args["label"] != config.label) {
        return refuse("window not found: " + args["label"].dump());
    }
    GtkWindow* window = window_.window();
    GtkWidget* widget = GTK_WIDGET(window);
    // A widget has no GDK window until it is realized, so this can be null; the operations that
    // use it answer with zeros or null in that case.
    GdkWindow* surface = gtk_widget_get_window(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    // Without a GDK window no flag is set, so the state questions below answer false.
    const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState{};

    // GTK returns null when no title was set; the page then gets an empty string.
    if (operation == "title") return reply(gtk_window_get_title(window) ?: "");
    if (operation == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                     nullptr);
        // g_object_get hands over a copy of a string property, which g_autofree releases.
        g_autofree gchar* theme_name = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme_name, nullptr);
        // Either sign is enough: a theme named `Adwaita-dark` counts as dark even when the
        // preference is off.
        const bool dark_theme = dark || (theme_name && g_str_has_suffix(theme_name, "-dark"));
        return reply(dark_theme ? "dark" : "light");
    }
    if (operation == "scale_factor") return reply(scale);
    if (operation == "inner_position" || operation == "outer_position") {
        if (!surface) return reply(point(0, 0));
        int x = 0;
        int y = 0;
        // The origin is the top left corner of the window's own surface; the frame extents also
        // take in the title bar and borders drawn by the window manager.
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
        // With no pointer device the coordinates keep their zeros.
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        return reply(point(x * scale, y * scale));
    }
    if (operation == "is_always_on_top") return reply((state & GDK_WINDOW_STATE_ABOVE) != 0);
    // GTK answers with gboolean, which is an int; the comparison makes it a bool, so the page gets
    // true or false rather than 1 or 0.
    if (operation == "is_closable") return reply(gtk_window_get_deletable(window) != FALSE);
    if (operation == "is_decorated") return reply(gtk_window_get_decorated(window) != FALSE);
    if (operation == "is_enabled") return reply(gtk_widget_is_sensitive(widget) != FALSE);
    if (operation == "is_focused") return reply(gtk_window_is_active(window) != FALSE);
    if (operation == "is_fullscreen") return reply(window_.covers_monitor());
    if (operation == "is_maximizable") {
        // Both the configuration and the current resizable state must allow it;
        // internal_toggle_maximize tests the same condition, so the two should change together.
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
        // Some displays name no primary monitor, so the first one stands in. With no monitor at
        // all the pointer stays null and so does the answer.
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
        // Rounding down keeps negative coordinates, left of or above the origin, on the right
        // side: -1 at scale 2 is -0.5, which floor turns into -1, while a plain cast would give 0.
        // GDK picks the nearest monitor for a point outside them all.
        const int x = static_cast<int>(std::floor(args["x"].get<double>() / scale));
        const int y = static_cast<int>(std::floor(args["y"].get<double>() / scale));
        return reply(monitor_json(gdk_display_get_monitor_at_point(display, x, y)));
    }
    if (operation == "get_all_windows") return reply(json::array({config.label}));
    if (operation == "internal_toggle_maximize") {
        // When maximizing is not allowed the window stays as it is, and the call still succeeds.
        if (config.maximizable && gtk_window_get_resizable(window)) window_.toggle_maximized();
        return nothing();
    }
    return refuse("Command window:" + operation + " is not implemented by this shell");
}

}  // namespace vorlane::gtk
