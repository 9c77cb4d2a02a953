#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "app_config.hpp"
#include "gobject_ptr.hpp"
#include "idle_inhibitor.hpp"
#include "pointer_hider.hpp"
#include "vorlane/result.hpp"
#include "window_icon.hpp"

namespace vorlane::gtk {

// The panel's one top-level window, configured from the window record: no
// frame, full screen on its monitor (also where no window manager honours
// full-screen requests), and ending the run when it is closed.
class MainWindow {
  public:
    static Result<std::unique_ptr<MainWindow>> create(const WindowConfig& config,
                                                      const WindowIcon& icon,
                                                      std::function<void()> on_closed);
    ~MainWindow();

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
    const WindowConfig& config() const { return config_; }

    // Puts the web view in the window, shows it and gives the view the
    // keyboard focus. `view` follows the page's full-screen requests.
    void show(GtkWidget* view);

    // Whether the window covers its monitor: full screen by the window
    // manager, or by our own fallback where there is none.
    bool covers_monitor() const { return fullscreen_by_manager_ || covering_by_fallback_; }

    // Whether the shell's own toggle has maximized the window.
    bool is_maximized() const;
    void toggle_maximized();

    // Closes the window as the close command would.
    void close();

    // Covers the whole window with a calm message on the panel's own colours,
    // drawn by GTK so that it shows even while no web process is running, or
    // takes it away again. The page keeps running (and reloading) beneath.
    void show_notice(const std::string& text);
    void hide_notice();
    bool notice_shown() const { return notice_ != nullptr && gtk_widget_get_visible(notice_); }

  private:
    MainWindow(const WindowConfig& config, std::function<void()> on_closed)
        : config_(config), on_closed_(std::move(on_closed)) {}

    void go_full_screen();
    void cover_monitor();
    bool manager_honours_full_screen() const;

    static gboolean window_state_cb(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static void destroy_cb(GtkWidget* widget, gpointer self);
    static gboolean page_enters_full_screen_cb(GtkWidget* view, gpointer self);
    static gboolean page_leaves_full_screen_cb(GtkWidget* view, gpointer self);

    WindowConfig config_;
    std::function<void()> on_closed_;
    GObjectPtr<GtkWidget> window_;
    GObjectPtr<GdkPixbuf> icon_;
    GtkWidget* view_ = nullptr;  // owned by the window once added
    // The view sits in an overlay so that the notice can cover it; both are
    // owned by the window once added.
    GtkWidget* overlay_ = nullptr;
    GtkWidget* notice_ = nullptr;
    GtkWidget* notice_label_ = nullptr;
    // While the window is shown the screen stays on and a resting pointer
    // is hidden.
    std::unique_ptr<IdleInhibitor> idle_inhibitor_;
    std::unique_ptr<PointerHider> pointer_hider_;
    bool fullscreen_by_manager_ = false;
    bool covering_by_fallback_ = false;
    bool destroyed_ = false;
};

}  // namespace vorlane::gtk
