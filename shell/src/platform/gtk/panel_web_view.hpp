#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_call.hpp"
#include "gobject_ptr.hpp"
#include "serve.hpp"
#include "vorlane/result.hpp"
#include "web_process_watchdog.hpp"

namespace vorlane::gtk {

// Everything the web view needs from the rest of the shell.
struct WebViewSetup {
    // The persistent profile (local storage and the rest) and the cache.
    std::string data_directory;
    std::string cache_directory;
    // Scripts for the page's own world, in order, added after the bridge.
    std::vector<std::string_view> page_scripts;
    // Answers a request for an address of the page's own origin.
    std::function<Response(const std::string& uri)> serve;
    // Carries a page call to the dispatcher; `done` answers the page.
    std::function<void(const CallOrigin& origin, const std::string& command,
                       const nlohmann::json& args, Completion done)>
        dispatch;
    // The label of the window that shows this web view.
    std::string window_label;
    // Shows (true) or takes away (false) the calm notice that covers the
    // screen while the page keeps failing; the watchdog decides when.
    std::function<void(bool)> show_notice;
    // Called when the page shown goes away: another one starts loading in
    // its place (a reload, the watchdog's replacement) or its web process
    // ends. What the shell still does for it, such as playing its sounds,
    // must stop, or a frozen page would be heard over the new one.
    std::function<void()> page_gone;
};

// The window's web view: a persistent profile, the page's own scheme served by
// the shell, the page-to-shell bridge, and a navigation policy that keeps the
// page on its own origin. Everything runs on the main thread.
class PanelWebView {
  public:
    static Result<std::unique_ptr<PanelWebView>> create(WebViewSetup setup);
    ~PanelWebView();

    PanelWebView(const PanelWebView&) = delete;
    PanelWebView& operator=(const PanelWebView&) = delete;

    WebKitWebView* view() const { return view_.get(); }
    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }

    void load(const std::string& address);

    // Hands an event emitted through the shell to the page's listeners.
    void deliver_event(const nlohmann::json& event);

    // Whether the page currently shown belongs to the shell's own origin.
    bool shows_own_origin() const;

    // Drops the view and its context so that the web and network processes
    // end. Safe to call twice; the destructor calls it too.
    void shut_down();

  private:
    explicit PanelWebView(WebViewSetup setup) : setup_(std::move(setup)) {}

    Result<void> build();
    void add_user_scripts();

    static void serve_request_cb(WebKitURISchemeRequest* request, gpointer self);
    static gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean script_message_cb(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean scroll_cb(GtkWidget* widget, GdkEventScroll* event, gpointer self);
    static void zoom_level_changed_cb(WebKitWebView* view, GParamSpec* spec, gpointer self);
    static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void web_process_terminated_cb(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean script_dialog_cb(WebKitWebView* view, WebKitScriptDialog* dialog,
                                     gpointer self);
    static void responsive_changed_cb(WebKitWebView* view, GParamSpec* spec, gpointer self);
    static gboolean watchdog_tick_cb(gpointer self);
    static void heartbeat_done_cb(GObject* source, GAsyncResult* result, gpointer data);
    static gboolean context_menu_cb(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                    WebKitHitTestResult* hit, gpointer self);

    // Carries out what the watchdog decided, then brings the notice in line.
    void follow(WatchdogStep step);
    void send_heartbeat();

    void handle_call(const std::string& message, WebKitScriptMessageReply* reply,
                     JSCContext* message_context);
    void answer(WebKitScriptMessageReply* reply, const CommandResult& result, JSCContext* context);

    WebViewSetup setup_;
    std::string address_;  // the page shown, reloaded after a crash
    GObjectPtr<WebKitWebsiteDataManager> data_manager_;
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitUserContentManager> content_manager_;
    GObjectPtr<WebKitWebView> view_;
    // Keeps the page's web process alive: reloads after a crash, ends and
    // replaces a frozen process, and spaces out reloads in a crash loop.
    WebProcessWatchdog watchdog_;
    guint watchdog_source_ = 0;
    // Set while the web process is ended on the watchdog's request, so that
    // its end is told apart from the shell's own shutdown.
    bool ending_frozen_process_ = false;
    bool notice_shown_ = false;
    // Cancels the heartbeats still on their way when the view goes.
    GObjectPtr<GCancellable> heartbeats_;
    // Shared with pending replies, so an answer that arrives after shutdown
    // finds the flag cleared and is dropped instead of touching a dead view.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlane::gtk
