#include "gtk_platform.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "allocator_policy.hpp"
#include "command_handler.hpp"
#include "dispatcher.hpp"
#include "gtk_builtin_operations.hpp"
#include "main_window.hpp"
#include "page_origin.hpp"
#include "panel_web_view.hpp"
#include "secret_credential_store.hpp"
#include "serve.hpp"
#include "shell_scripts.hpp"

namespace vorlane::gtk {

namespace {

// What the waiting room reads while the page keeps failing and the shell
// retries at a slower pace: calm, and nothing a patient needs to act on.
constexpr const char* kReconnectingNotice = "Reconectando o painel… aguarde um instante.";

std::string user_folder(const gchar* base, const std::string& identifier) {
    g_autofree gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
    return path;
}

// Lets GLib deliver what is still queued (the web view's last messages to its
// helper processes) before the objects behind it go away.
void drain_main_context() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

std::unique_ptr<GtkPlatform> GtkPlatform::create() {
    // The platform is made first thing in the process, before GTK, WebKit or
    // GStreamer start a thread.
    limit_allocator_growth();
    return std::unique_ptr<GtkPlatform>(new GtkPlatform(SecretCredentialStore::create()));
}

RunOutcome GtkPlatform::run(AppContext context, AppBuilder builder) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return RunOutcome::setup_failed("cannot open the display: GTK could not be initialised");
    }
    const WindowConfig* window_config = context.config.window("main");
    if (!window_config) return RunOutcome::setup_failed("the configuration has no window `main`");
    CommandHandler* commands = builder.command_handler();
    if (!commands) return RunOutcome::setup_failed("no command handler was registered");

    auto window = MainWindow::create(*window_config, context.window_icon, [] { gtk_main_quit(); });
    if (!window) return RunOutcome::setup_failed(window.error().message);

    GtkBuiltinOperations builtins(context, *window.value());
    Dispatcher dispatcher(context.permissions, *commands, builtins);

    WebViewSetup setup;
    setup.window_label = window_config->label;
    setup.data_directory = user_folder(g_get_user_data_dir(), context.config.identity.identifier);
    setup.cache_directory = user_folder(g_get_user_cache_dir(), context.config.identity.identifier);
    for (const PageScript& script : context.page_scripts)
        setup.page_scripts.push_back(script.source);
    // The speech and media services come last: they use the bridge and
    // replace standard objects before the page's own scripts run.
    setup.page_scripts.push_back(scripts::web_services());
    // Every file is decompressed once here rather than on each request of
    // the web view: reloads after a crash or a network outage then cost the
    // panel nothing but a copy.
    auto served = std::make_shared<const ServedAssets>(context.assets);
    setup.serve = [served](const std::string& uri) { return served->serve(kPageOrigin, uri); };
    setup.dispatch = [&dispatcher](const CallOrigin& origin, const std::string& command,
                                   const nlohmann::json& args, Completion done) {
        dispatcher.dispatch(origin, command, args, std::move(done));
    };

    MainWindow* main_window = window.value().get();
    setup.show_notice = [main_window](bool shown) {
        if (shown) {
            main_window->show_notice(kReconnectingNotice);
        } else {
            main_window->hide_notice();
        }
    };

    setup.page_gone = [&builtins] { builtins.page_gone(); };

    auto web_view = PanelWebView::create(std::move(setup));
    if (!web_view) return RunOutcome::setup_failed(web_view.error().message);
    builtins.attach(*web_view.value());

    window.value()->show(web_view.value()->widget());
    web_view.value()->load(page_address(window_config->page));

    gtk_main();

    // Everything that keeps the web and network processes alive goes before
    // the run returns, so no helper process outlives the program.
    builtins.detach();
    web_view.value()->shut_down();
    drain_main_context();
    web_view.value().reset();
    window.value().reset();
    drain_main_context();
    return RunOutcome::ok();
}

}  // namespace vorlane::gtk
