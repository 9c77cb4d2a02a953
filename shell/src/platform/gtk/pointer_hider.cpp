#include "pointer_hider.hpp"

#include <chrono>

namespace vorlane::gtk {

namespace {

constexpr const char* kLayerStyle = "#vorlane-pointer-layer { background-color: transparent; }";

}  // namespace

std::unique_ptr<PointerHider> PointerHider::create(GtkWindow* window, GtkOverlay* overlay) {
    return std::unique_ptr<PointerHider>(new PointerHider(window, overlay));
}

PointerIdle::TimePoint PointerHider::now() {
    return PointerIdle::Clock::now();
}

PointerHider::PointerHider(GtkWindow* window, GtkOverlay* overlay)
    : window_(window), overlay_(overlay), idle_(now()) {
    layer_ = gtk_event_box_new();
    gtk_widget_set_name(layer_, "vorlane-pointer-layer");
    gtk_widget_add_events(layer_,
                          GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK);
    auto style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(style.get(), kLayerStyle, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(layer_),
                                   GTK_STYLE_PROVIDER(style.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect(layer_, "realize", G_CALLBACK(layer_realized_cb), this);
    g_signal_connect(layer_, "button-press-event", G_CALLBACK(layer_touched_cb), this);
    g_signal_connect(layer_, "scroll-event", G_CALLBACK(layer_touched_cb), this);
    gtk_overlay_add_overlay(overlay_, layer_);

    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    blank_ = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR));

    // Watching in the capture phase sees every movement over the window,
    // over the page and over the layer alike, before anything beneath can
    // keep it to itself.
    motion_ =
        GObjectPtr<GtkEventController>::adopt(gtk_event_controller_motion_new(GTK_WIDGET(window_)));
    gtk_event_controller_set_propagation_phase(motion_.get(), GTK_PHASE_CAPTURE);
    g_signal_connect(motion_.get(), "motion", G_CALLBACK(motion_cb), this);
    schedule();
}

PointerHider::~PointerHider() {
    if (timer_) g_source_remove(timer_);
    if (motion_) g_signal_handlers_disconnect_by_data(motion_.get(), this);
    if (layer_) g_signal_handlers_disconnect_by_data(layer_, this);
}

void PointerHider::keep_on_top() {
    // The overlay draws and picks its children in the order they were added;
    // the last one is on top.
    gtk_overlay_reorder_overlay(overlay_, layer_, -1);
}

void PointerHider::schedule() {
    if (timer_) return;
    const auto wait = idle_.next_check(now());
    if (!wait) return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    timer_ = g_timeout_add(static_cast<guint>(ms), check_cb, this);
}

void PointerHider::hide() {
    gtk_widget_show(layer_);
    if (GdkWindow* surface = gtk_widget_get_window(layer_)) {
        gdk_window_set_cursor(surface, blank_.get());
    }
}

void PointerHider::show() {
    gtk_widget_hide(layer_);
    schedule();
}

gboolean PointerHider::check_cb(gpointer self) {
    auto* hider = static_cast<PointerHider*>(self);
    hider->timer_ = 0;
    if (hider->idle_.hide_due(now())) {
        hider->hide();
    } else {
        hider->schedule();
    }
    return G_SOURCE_REMOVE;
}

void PointerHider::motion_cb(GtkEventControllerMotion*, double x, double y, gpointer self) {
    auto* hider = static_cast<PointerHider*>(self);
    // The controller's coordinates are relative to whichever part of the
    // window the pointer is over (the page, the layer); the screen's are the
    // same for a pointer that did not move.
    if (GdkEvent* event = gtk_get_current_event()) {
        gdk_event_get_root_coords(event, &x, &y);
        gdk_event_free(event);
    }
    if (hider->idle_.moved(now(), x, y)) hider->show();
}

gboolean PointerHider::layer_touched_cb(GtkWidget*, GdkEvent*, gpointer self) {
    auto* hider = static_cast<PointerHider*>(self);
    if (hider->idle_.touched(now())) hider->show();
    return TRUE;
}

void PointerHider::layer_realized_cb(GtkWidget* layer, gpointer self) {
    auto* hider = static_cast<PointerHider*>(self);
    if (GdkWindow* surface = gtk_widget_get_window(layer)) {
        gdk_window_set_cursor(surface, hider->blank_.get());
    }
}

}  // namespace vorlane::gtk
