#include <gtk/gtk.h>

#include "gtk_builtin_operations.hpp"
#include "gtk_operation_values.hpp"
#include "main_window.hpp"
#include "panel_web_view.hpp"

namespace vorlane::gtk {

using nlohmann::json;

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

}  // namespace vorlane::gtk
