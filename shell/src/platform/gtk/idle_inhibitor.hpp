#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "gobject_ptr.hpp"

namespace vorlane::gtk {

// Keeps the screen on while the panel runs, in any session: the X server's
// own screen saver and power saving are suspended for as long as the panel is
// connected to it, and the desktop (GNOME's session manager, or any desktop
// with the freedesktop screen-saver service) is asked not to blank or lock
// the screen for idleness. Every one of these ends with the panel's process,
// so a crashed panel leaves nothing switched off behind it.
class IdleInhibitor {
  public:
    static std::unique_ptr<IdleInhibitor> create(GtkWindow* window);
    ~IdleInhibitor();

    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  private:
    explicit IdleInhibitor(GtkWindow* window) : window_(window) {}

    void suspend_x_screen_saver();
    void ask_the_desktop();

    struct Pending;
    static void bus_ready_cb(GObject* source, GAsyncResult* result, gpointer data);

    GtkWindow* window_;
    GObjectPtr<GCancellable> cancellable_;
    // The session bus connection holds the desktop's inhibitions: they end
    // when it closes.
    GObjectPtr<GDBusConnection> bus_;
    bool x_suspended_ = false;
};

}  // namespace vorlane::gtk
