/*
 * Opens URIs and shows files through the desktop, as chains of GIO callbacks. A reveal goes from
 * the session bus to the file manager's ShowItems call; if either step fails, it falls back to the
 * default handler for the folder. One heap-allocated request travels down the chain: each step
 * releases it into GIO as user data and the next callback takes it back into a unique_ptr. That
 * hand-over also carries the completion, which is called at the end of whichever path was taken.
 */
#include "desktop_opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace vorlane::gtk {

namespace {

// Calls `done` when GIO has handed the URI to the desktop's default handler.
struct LaunchRequest {
    Completion done;
    // Kept only to name the URI in the error message.
    std::string uri;
};

void launch_finished_cb(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<LaunchRequest> request(static_cast<LaunchRequest*>(data));
    g_autoptr(GError) error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        request->done(Reply{});
    } else {
        request->done(Error{"cannot open " + request->uri + ": " + error->message});
    }
}

struct RevealRequest {
    Completion done;
    std::string folder_uri;
    GVariant* uris = nullptr;  // "as", owned

    RevealRequest(Completion on_done, std::string folder, GVariant* owned_uris)
        : done(std::move(on_done)), folder_uri(std::move(folder)), uris(owned_uris) {}
    // A copy would hold the same variant pointer and drop its single reference twice.
    RevealRequest(const RevealRequest&) = delete;
    RevealRequest& operator=(const RevealRequest&) = delete;
    ~RevealRequest() {
        if (uris) g_variant_unref(uris);
    }
};

// The folder URI is copied into a new LaunchRequest before this returns, so the old request can be
// freed here although the launch is still under way.
void open_folder_instead(std::unique_ptr<RevealRequest> request) {
    open_with_default_handler(request->folder_uri, std::move(request->done));
}

void reveal_finished_cb(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) answer =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    // An answer of whatever content counts as success; an error, the timeout included, leaves it
    // null and leads to the folder.
    if (answer) {
        request->done(Reply{});
        return;
    }
    open_folder_instead(std::move(request));
}

void session_bus_ready_cb(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
    if (!bus) {
        open_folder_instead(std::move(request));
        return;
    }
    // "@as" takes the ready-made array. It is no longer floating, so the tuple adds a reference of
    // its own and the request still drops its own later. The tuple itself is floating and is
    // consumed by the call below.
    GVariant* parameters = g_variant_new("(@ass)", request->uris, "");
    // The file manager is started on demand by the bus; it is given ten
    // seconds before the folder is opened instead.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, reveal_finished_cb,
                           request.release());
}

}  // namespace

void open_with_default_handler(const std::string& uri, Completion done) {
    // The request travels through GIO as user data; launch_finished_cb owns it again.
    auto request = std::make_unique<LaunchRequest>(LaunchRequest{std::move(done), uri});
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launch_finished_cb,
                                            request.release());
}

void reveal_in_file_manager(const std::vector<std::string>& paths, Completion done) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const std::string& path : paths) {
        // g_filename_to_uri accepts absolute paths only, so a relative path is first resolved
        // against the current directory.
        g_autofree gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
        g_autofree gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
        // A path that has no URI form is left out, and the others are still shown.
        if (uri) g_variant_builder_add(&uris, "s", uri);
    }
    // Only the first path decides the fallback folder. For a bare "notes.txt" this is ".", which
    // the next line turns into the current directory. An empty list would make front() undefined.
    g_autofree gchar* folder = g_path_get_dirname(paths.front().c_str());
    g_autofree gchar* absolute_folder = g_canonicalize_filename(folder, nullptr);
    g_autofree gchar* folder_uri = g_filename_to_uri(absolute_folder, nullptr, nullptr);
    // Like the launch, the request travels through GIO and the bus as user data.
    auto request =
        std::make_unique<RevealRequest>(std::move(done), folder_uri ? folder_uri : "",
                                        g_variant_ref_sink(g_variant_builder_end(&uris)));
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, session_bus_ready_cb, request.release());
}

}  // namespace vorlane::gtk
