#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "gobject_ptr.hpp"
#include "pointer_idle.hpp"

namespace vorlane::gtk {

// Hides the mouse pointer over the panel's window after a few seconds without
// movement and shows it again at the next movement. While it is hidden a
// transparent layer on top of the overlay takes the pointer, so that the
// cursors the page sets beneath cannot bring it back; the layer goes away at
// the first movement or click, which then reach the page again.
class PointerHider {
  public:
    static std::unique_ptr<PointerHider> create(GtkWindow* window, GtkOverlay* overlay);
    ~PointerHider();

    PointerHider(const PointerHider&) = delete;
    PointerHider& operator=(const PointerHider&) = delete;

    // Puts the layer above overlays added after it (such as the notice).
    void keep_on_top();

  private:
    PointerHider(GtkWindow* window, GtkOverlay* overlay);

    void schedule();
    void hide();
    void show();

    static gboolean check_cb(gpointer self);
    static void motion_cb(GtkEventControllerMotion* controller, double x, double y, gpointer self);
    static gboolean layer_touched_cb(GtkWidget* layer, GdkEvent* event, gpointer self);
    static void layer_realized_cb(GtkWidget* layer, gpointer self);

    static PointerIdle::TimePoint now();

    GtkWindow* window_;
    GtkOverlay* overlay_;
    GtkWidget* layer_ = nullptr;  // owned by the overlay
    GObjectPtr<GtkEventController> motion_;
    GObjectPtr<GdkCursor> blank_;
    PointerIdle idle_;
    guint timer_ = 0;
};

}  // namespace vorlane::gtk
