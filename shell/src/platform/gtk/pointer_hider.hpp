#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "gobject_ptr.hpp"
#include "pointer_idle.hpp"

namespace vorlane::gtk {

// Hides the mouse pointer over the panel's window after a few seconds without
// movement and shows it again at the next movement, click or scroll. Hiding
// only gives the window, and the web view's own window within it, a blank
// cursor: nothing is put between the pointer and the page, so every press and
// its release reach the page, also those that come in the same instant as the
// movement that brings the pointer back (a tap on a touch screen). When it
// hides, the web view is told that the pointer has left it, so that nothing
// in the page stays hovered under a pointer that nobody sees.
class PointerHider {
  public:
    static std::unique_ptr<PointerHider> create(GtkWindow* window, GtkWidget* view);
    ~PointerHider();

    PointerHider(const PointerHider&) = delete;
    PointerHider& operator=(const PointerHider&) = delete;

  private:
    PointerHider(GtkWindow* window, GtkWidget* view);

    // A window given the blank cursor, and the cursor it had before, which
    // comes back when the pointer shows.
    struct BlankedSurface {
        GObjectPtr<GdkWindow> surface;
        GObjectPtr<GdkCursor> before;
    };

    void schedule();
    void hide();
    void show();
    void blank(GdkWindow* surface);
    void restore_cursors();
    bool button_held() const;
    void tell_view_pointer_left();

    static gboolean check_cb(gpointer self);
    static void motion_cb(GtkEventControllerMotion* controller, double x, double y, gpointer self);
    static gboolean view_touched_cb(GtkWidget* view, GdkEvent* event, gpointer self);

    static PointerIdle::TimePoint now();

    GtkWindow* window_;
    GtkWidget* view_;  // owned by the window
    GObjectPtr<GtkEventController> motion_;
    GObjectPtr<GdkCursor> blank_;
    std::vector<BlankedSurface> blanked_;
    PointerIdle idle_;
    guint timer_ = 0;
};

}  // namespace vorlane::gtk
