#include "idle_inhibitor.hpp"

#ifdef GDK_WINDOWING_X11
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>
#endif

namespace vorlane::gtk {

namespace {

constexpr const char* kApplication = "vorlane";
constexpr const char* kReason = "Painel de chamadas em exibição";
// GNOME's session manager: the idle flag of Inhibit.
constexpr guint32 kInhibitIdle = 8;
// A desktop service that does not answer within this time is not waited for
// any longer; the panel runs regardless.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

std::unique_ptr<IdleInhibitor> IdleInhibitor::create(GtkWindow* window) {
    std::unique_ptr<IdleInhibitor> inhibitor(new IdleInhibitor(window));
    inhibitor->suspend_x_screen_saver();
    inhibitor->ask_the_desktop();
    return inhibitor;
}

IdleInhibitor::~IdleInhibitor() {
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
#ifdef GDK_WINDOWING_X11
    if (x_suspended_) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
        if (GDK_IS_X11_DISPLAY(display)) {
            XScreenSaverSuspend(gdk_x11_display_get_xdisplay(display), False);
        }
    }
#endif
}

void IdleInhibitor::suspend_x_screen_saver() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (!GDK_IS_X11_DISPLAY(display)) return;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(xdisplay, &event_base, &error_base)) return;
    // Blanking and display power saving stay off while this connection is
    // open; the X server lifts the suspension itself when the panel ends.
    XScreenSaverSuspend(xdisplay, True);
    x_suspended_ = true;
#endif
}

// What the bus callback gets: the inhibitor, unless it went away first (its
// cancellable is then cancelled).
struct IdleInhibitor::Pending {
    IdleInhibitor* inhibitor;
    GObjectPtr<GCancellable> cancellable;
};

void IdleInhibitor::ask_the_desktop() {
    cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    auto pending =
        std::make_unique<Pending>(Pending{this, GObjectPtr<GCancellable>::ref(cancellable_.get())});
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), bus_ready_cb, pending.release());
}

void IdleInhibitor::bus_ready_cb(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    g_autoptr(GError) error = nullptr;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &error));
    if (!bus || g_cancellable_is_cancelled(pending->cancellable.get())) return;
    IdleInhibitor* inhibitor = pending->inhibitor;
    inhibitor->bus_ = std::move(bus);
    GDBusConnection* connection = inhibitor->bus_.get();

    guint32 xid = 0;
#ifdef GDK_WINDOWING_X11
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(inhibitor->window_));
        surface && GDK_IS_X11_WINDOW(surface)) {
        xid = static_cast<guint32>(gdk_x11_window_get_xid(surface));
    }
#endif
    // The same request GTK makes for an application's idle inhibition, and
    // the freedesktop one other desktops answer. Whichever service is absent
    // answers with an error, which changes nothing; the inhibitions last as
    // long as this connection.
    g_dbus_connection_call(connection, "org.gnome.SessionManager", "/org/gnome/SessionManager",
                           "org.gnome.SessionManager", "Inhibit",
                           g_variant_new("(susu)", kApplication, xid, kReason, kInhibitIdle),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                           nullptr, nullptr, nullptr);
    g_dbus_connection_call(connection, "org.freedesktop.ScreenSaver",
                           "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "Inhibit",
                           g_variant_new("(ss)", kApplication, kReason), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr,
                           nullptr);
}

}  // namespace vorlane::gtk
