#include "pointer_hider.hpp"

#include <algorithm>
#include <chrono>

namespace vorlane::gtk {

namespace {

GdkDevice* pointer_device(GtkWidget* widget) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

}  // namespace

std::unique_ptr<PointerHider> PointerHider::create(GtkWindow* window, GtkWidget* view) {
    return std::unique_ptr<PointerHider>(new PointerHider(window, view));
}

PointerIdle::TimePoint PointerHider::now() {
    return PointerIdle::Clock::now();
}

PointerHider::PointerHider(GtkWindow* window, GtkWidget* view)
    : window_(window), view_(view), idle_(now()) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    blank_ = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR));

    // Watching in the capture phase sees every movement over the window,
    // before the page beneath can keep it to itself.
    motion_ =
        GObjectPtr<GtkEventController>::adopt(gtk_event_controller_motion_new(GTK_WIDGET(window_)));
    gtk_event_controller_set_propagation_phase(motion_.get(), GTK_PHASE_CAPTURE);
    g_signal_connect(motion_.get(), "motion", G_CALLBACK(motion_cb), this);
    // A click or a scroll without a movement shows the pointer as well. These
    // handlers run before the view's own and let the event go on to the page.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(view_touched_cb), this);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(view_touched_cb), this);
    schedule();
}

PointerHider::~PointerHider() {
    if (timer_) g_source_remove(timer_);
    if (motion_) g_signal_handlers_disconnect_by_data(motion_.get(), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    restore_cursors();
}

void PointerHider::schedule() {
    if (timer_) return;
    const auto wait = idle_.next_check(now());
    if (!wait) return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    timer_ = g_timeout_add(static_cast<guint>(ms), check_cb, this);
}

void PointerHider::hide() {
    // The window's own cursor reaches everything in it that sets none (the
    // notice, the overlay); the web view keeps a cursor of its own, the
    // page's, which comes back when the pointer shows.
    blank(gtk_widget_get_window(GTK_WIDGET(window_)));
    blank(gtk_widget_get_window(view_));
    tell_view_pointer_left();
}

void PointerHider::blank(GdkWindow* surface) {
    if (!surface) return;
    const auto is_this = [surface](const BlankedSurface& blanked) {
        return blanked.surface.get() == surface;
    };
    if (std::ranges::any_of(blanked_, is_this)) return;
    blanked_.push_back({GObjectPtr<GdkWindow>::ref(surface),
                        GObjectPtr<GdkCursor>::ref(gdk_window_get_cursor(surface))});
    gdk_window_set_cursor(surface, blank_.get());
}

bool PointerHider::button_held() const {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDevice* pointer = pointer_device(GTK_WIDGET(window_));
    if (!surface || !pointer) return false;
    GdkModifierType state{};
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &state);
    constexpr auto kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK |
                              GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
    return (state & kButtons) != 0;
}

void PointerHider::show() {
    restore_cursors();
    schedule();
}

void PointerHider::restore_cursors() {
    for (auto& blanked : blanked_) {
        gdk_window_set_cursor(blanked.surface.get(), blanked.before.get());
    }
    blanked_.clear();
}

void PointerHider::tell_view_pointer_left() {
    // The pointer does not really leave, so the windowing system says
    // nothing; the view is handed the leave it would have had, at a place
    // outside it. The page then drops its hover and takes a page turn
    // beneath the resting pointer for no movement, until the pointer moves.
    GdkWindow* surface = gtk_widget_get_window(view_);
    if (!surface) return;
    GdkDevice* pointer = pointer_device(view_);
    g_autoptr(GdkEvent) leave = gdk_event_new(GDK_LEAVE_NOTIFY);
    leave->crossing.window = GDK_WINDOW(g_object_ref(surface));
    leave->crossing.send_event = TRUE;
    leave->crossing.time = GDK_CURRENT_TIME;
    leave->crossing.x = -1;
    leave->crossing.y = -1;
    leave->crossing.x_root = -1;
    leave->crossing.y_root = -1;
    leave->crossing.mode = GDK_CROSSING_NORMAL;
    leave->crossing.detail = GDK_NOTIFY_ANCESTOR;
    if (pointer) gdk_event_set_device(leave, pointer);
    gtk_widget_event(view_, leave);
}

gboolean PointerHider::check_cb(gpointer self) {
    auto* hider = static_cast<PointerHider*>(self);
    hider->timer_ = 0;
    // A finger or a button held down is not a resting pointer: hiding it
    // would hand the page a leave in the middle of the press, and the page
    // would drop the pressed button's hover or drag a selection or a
    // scrollbar to the window's corner. Each check that finds a press held
    // puts the hiding off by another whole delay.
    if (hider->button_held()) hider->idle_.touched(now());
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
    // window the pointer is over; the screen's are the same for a pointer
    // that did not move.
    if (GdkEvent* event = gtk_get_current_event()) {
        gdk_event_get_root_coords(event, &x, &y);
        gdk_event_free(event);
    }
    if (hider->idle_.moved(now(), x, y)) hider->show();
}

gboolean PointerHider::view_touched_cb(GtkWidget*, GdkEvent*, gpointer self) {
    auto* hider = static_cast<PointerHider*>(self);
    if (hider->idle_.touched(now())) hider->show();
    return GDK_EVENT_PROPAGATE;
}

}  // namespace vorlane::gtk
