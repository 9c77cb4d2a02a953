#include "main_window.hpp"

#include <cmath>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace vorlane::gtk {

namespace {

int logical_pixels(double value) {
    return static_cast<int>(std::lround(value));
}

// The notice takes the deep blue of the page's call pane and its white type,
// so that the waiting room sees the panel's own colours, not an error.
constexpr const char* kNoticeStyle =
    "#vorlane-notice { background-color: #0d47a1; }"
    "#vorlane-notice label { color: #ffffff; font-size: 40px; font-weight: bold; }";

void apply_style(GtkWidget* widget, GtkCssProvider* provider) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(const WindowConfig& config,
                                                       const WindowIcon& icon,
                                                       std::function<void()> on_closed) {
    std::unique_ptr<MainWindow> main(new MainWindow(config, std::move(on_closed)));
    main->window_ = GObjectPtr<GtkWidget>::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!main->window_) {
        return Error{"the window could not be created"};
    }
    GtkWindow* window = main->window();

    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, logical_pixels(config.width),
                                logical_pixels(config.height));
    if (config.x && config.y) {
        gtk_window_move(window, logical_pixels(*config.x), logical_pixels(*config.y));
    } else if (config.centered) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    gtk_window_set_deletable(window, config.closable ? TRUE : FALSE);
    gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
    gtk_window_set_keep_below(window, config.always_on_bottom ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_accept_focus(window, config.focusable ? TRUE : FALSE);
    gtk_window_set_focus_on_map(window, config.focus ? TRUE : FALSE);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    if (config.maximized) gtk_window_maximize(window);

    if (icon.width > 0 && icon.height > 0 &&
        icon.rgba.size() ==
            static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
        // The icon's pixels are static data of the program; GBytes only borrows them.
        g_autoptr(GBytes) pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
        main->icon_ = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
        gtk_window_set_icon(window, main->icon_.get());
    }

    g_signal_connect(window, "window-state-event", G_CALLBACK(window_state_cb), main.get());
    g_signal_connect(window, "destroy", G_CALLBACK(destroy_cb), main.get());
    return main;
}

MainWindow::~MainWindow() {
    pointer_hider_.reset();
    idle_inhibitor_.reset();
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_.get(), this);
        if (view_) g_signal_handlers_disconnect_by_data(view_, this);
        if (!destroyed_) gtk_widget_destroy(window_.get());
    }
}

void MainWindow::show(GtkWidget* view) {
    view_ = view;
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay_), view);
    gtk_container_add(GTK_CONTAINER(window_.get()), overlay_);
    gtk_widget_show(overlay_);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(page_enters_full_screen_cb), this);
    g_signal_connect(view, "leave-fullscreen", G_CALLBACK(page_leaves_full_screen_cb), this);
    gtk_widget_show(view);

    if (config_.fullscreen) go_full_screen();
    // Realized first so that the monitor the window opens on is known, and
    // the fallback geometry is in place before the window is first shown.
    gtk_widget_realize(window_.get());
    if (config_.fullscreen && !manager_honours_full_screen()) cover_monitor();
    if (config_.visible) {
        gtk_widget_show(window_.get());
        if (config_.focus) gtk_window_present(window());
    }
    // Keys pressed right after start must reach the page without a click.
    gtk_widget_grab_focus(view);
    idle_inhibitor_ = IdleInhibitor::create(window());
    pointer_hider_ = PointerHider::create(window(), view);
}

void MainWindow::go_full_screen() {
    gtk_window_fullscreen(window());
}

bool MainWindow::manager_honours_full_screen() const {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_widget_get_screen(window_.get());
    if (GDK_IS_X11_SCREEN(screen)) {
        // Without a window manager (or with one that lacks the hint) nobody
        // acts on the full-screen request.
        return gdk_x11_screen_supports_net_wm_hint(
                   screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")) != FALSE;
    }
#endif
    return true;
}

void MainWindow::cover_monitor() {
    GdkDisplay* display = gtk_widget_get_display(window_.get());
    GdkWindow* surface = gtk_widget_get_window(window_.get());
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface)
                                  : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(window(), area.x, area.y);
    gtk_window_resize(window(), area.width, area.height);
    covering_by_fallback_ = true;
}

bool MainWindow::is_maximized() const {
    return gtk_window_is_maximized(window()) != FALSE;
}

void MainWindow::toggle_maximized() {
    if (is_maximized()) {
        gtk_window_unmaximize(window());
    } else {
        gtk_window_maximize(window());
    }
}

void MainWindow::close() {
    if (!destroyed_) gtk_window_close(window());
}

void MainWindow::show_notice(const std::string& text) {
    if (destroyed_ || !overlay_) return;
    if (!notice_) {
        // An event box paints its own background, so the view beneath never
        // shows through.
        notice_ = gtk_event_box_new();
        gtk_widget_set_name(notice_, "vorlane-notice");
        notice_label_ = gtk_label_new(nullptr);
        gtk_label_set_line_wrap(GTK_LABEL(notice_label_), TRUE);
        gtk_label_set_justify(GTK_LABEL(notice_label_), GTK_JUSTIFY_CENTER);
        gtk_widget_set_halign(notice_label_, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(notice_label_, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_start(notice_label_, 48);
        gtk_widget_set_margin_end(notice_label_, 48);
        gtk_container_add(GTK_CONTAINER(notice_), notice_label_);
        auto style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_css_provider_load_from_data(style.get(), kNoticeStyle, -1, nullptr);
        apply_style(notice_, style.get());
        apply_style(notice_label_, style.get());
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), notice_);
    }
    gtk_label_set_text(GTK_LABEL(notice_label_), text.c_str());
    gtk_widget_show_all(notice_);
}

void MainWindow::hide_notice() {
    if (destroyed_ || !notice_) return;
    gtk_widget_hide(notice_);
    // The keys the page listens for must reach it again without a click.
    if (view_) gtk_widget_grab_focus(view_);
}

gboolean MainWindow::window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* main = static_cast<MainWindow*>(self);
    main->fullscreen_by_manager_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

void MainWindow::destroy_cb(GtkWidget*, gpointer self) {
    auto* main = static_cast<MainWindow*>(self);
    main->destroyed_ = true;
    main->pointer_hider_.reset();
    main->view_ = nullptr;
    main->overlay_ = nullptr;
    main->notice_ = nullptr;
    main->notice_label_ = nullptr;
    if (main->on_closed_) main->on_closed_();
}

gboolean MainWindow::page_enters_full_screen_cb(GtkWidget*, gpointer) {
    // The window already covers its monitor; the page's full screen only
    // changes what the page shows, so WebKit must not touch the window.
    return TRUE;
}

gboolean MainWindow::page_leaves_full_screen_cb(GtkWidget*, gpointer) {
    // Leaving the page's full screen must not bring back a 1280 x 720 window:
    // the panel keeps covering its monitor.
    return TRUE;
}

}  // namespace vorlane::gtk
