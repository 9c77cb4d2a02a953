#include "panel_web_view.hpp"

#include <libsoup/soup.h>

#include <cmath>
#include <cstring>

#include "command_errors.hpp"
#include "page_origin.hpp"
#include "shell_scripts.hpp"

namespace vorlane::gtk {

namespace {

// The private script world that holds the bridge's message handler, and the
// handler's name inside it.
constexpr const char* kBridgeWorld = "vorlane-bridge";
constexpr const char* kBridgeHandler = "vorlane";

// The watchdog looks at the page once a second.
constexpr guint kWatchdogTickSeconds = 1;

// A heartbeat is the cheapest script there is, run in the bridge's private
// world so that the page's own globals are never touched. Any answer, even an
// error, shows that the web process still runs scripts.
constexpr const char* kHeartbeatScript = "0";

// The web process's own memory monitor. By default WebKit puts its marks at a
// third and at half of a limit taken from the machine's memory, gigabytes that a
// panel's web process never reaches, so it kept all day whatever its caches and
// allocators had gathered: about 19 MB over a clinic day beyond a new process
// showing the same list. The page needs about 30 MB of anonymous private memory
// (what WebKit counts) at rest, plus what it paints, about 4 MB per megapixel of
// screen; WebKit gets twice that as its limit.
// Above the page's resting size it drops its caches; a quarter above it, it also
// collects garbage, drops compiled code and hands freed pages back. Both marks
// scale with the screen because a mark the page sits above at rest would cost
// CPU at every look WebKit takes (twice a minute). It never kills the process:
// a blank panel is worse than a large one.
constexpr double kPageMemoryMb = 30;
constexpr double kPaintedMemoryMbPerMegapixel = 4;
constexpr double kReleaseCachesAt = 0.5;
constexpr double kReleaseEverythingAt = 0.625;
// When no monitor can be asked, the panel is taken to fill a full-HD TV.
constexpr double kUsualScreenMegapixels = 1920.0 * 1080.0 / 1e6;

double screen_megapixels() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return kUsualScreenMegapixels;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) return kUsualScreenMegapixels;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    const double pixels = area.width * scale * area.height * scale;
    return pixels > 0 ? pixels / 1e6 : kUsualScreenMegapixels;
}

struct MemoryPressureSettingsFree {
    void operator()(WebKitMemoryPressureSettings* settings) const {
        webkit_memory_pressure_settings_free(settings);
    }
};

std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsFree>
web_process_memory_policy() {
    const double resting_mb = kPageMemoryMb + kPaintedMemoryMbPerMegapixel * screen_megapixels();
    std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsFree> settings(
        webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(
        settings.get(), static_cast<guint>(std::ceil(resting_mb / kReleaseCachesAt)));
    // WebKit rejects a lower mark that is not below the upper one, so the upper
    // mark moves first.
    webkit_memory_pressure_settings_set_strict_threshold(settings.get(), kReleaseEverythingAt);
    webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), kReleaseCachesAt);
    webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 0);
    return settings;
}

WebProcessWatchdog::TimePoint watchdog_now() {
    return WebProcessWatchdog::Clock::now();
}

// What a heartbeat's completion needs: the view may be gone by then.
struct HeartbeatTicket {
    std::weak_ptr<bool> alive;
    PanelWebView* web_view;
    WebProcessWatchdog::HeartbeatId id;
};

// User scripts run only on pages of the shell's own origin.
std::string own_origin_pattern() {
    return std::string(kPageOrigin) + "/*";
}

// Frames that carry no address of their own and take their creator's origin.
bool is_inherited_origin(std::string_view uri) {
    return uri == "about:blank" || uri == "about:srcdoc";
}

GObjectPtr<WebKitURISchemeResponse> make_response(Response answer) {
    const auto length = static_cast<gint64>(answer.body.size());
    // The bytes move into a heap vector that GBytes owns and frees with the stream.
    auto body = std::make_unique<std::vector<std::uint8_t>>(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer data) {
            std::unique_ptr<std::vector<std::uint8_t>> owned(
                static_cast<std::vector<std::uint8_t>*>(data));
        },
        body.get());
    body.release();  // NOLINT(bugprone-unused-return-value): GBytes owns it now.
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);

    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // WebKit takes the MIME type from its own field, not from the header list.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
        }
    }
    // The response takes over the header list.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    return response;
}

}  // namespace

Result<std::unique_ptr<PanelWebView>> PanelWebView::create(WebViewSetup setup) {
    std::unique_ptr<PanelWebView> web_view(new PanelWebView(std::move(setup)));
    TRY(web_view->build());
    return web_view;
}

PanelWebView::~PanelWebView() {
    shut_down();
}

Result<void> PanelWebView::build() {
    // A persistent profile, never an ephemeral one: the page's local storage
    // must be found again after a restart.
    data_manager_ = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", setup_.data_directory.c_str(), "base-cache-directory",
        setup_.cache_directory.c_str(), nullptr));
    if (!data_manager_ || webkit_website_data_manager_is_ephemeral(data_manager_.get())) {
        return Error{"the web view's persistent profile could not be created"};
    }
    const auto memory_policy = web_process_memory_policy();
    context_ = GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager_.get(),
                     "memory-pressure-settings", memory_policy.get(), nullptr)));
    if (!context_) return Error{"the web view's context could not be created"};
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // The page's scheme counts as secure (so the page may call the panel
    // service on loopback or over HTTPS) and may make cross-origin requests
    // carrying "Origin: vorlane://localhost".
    const std::string scheme(kPageScheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), serve_request_cb, this,
                                           nullptr);

    content_manager_ =
        GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    g_signal_connect(content_manager_.get(), "script-message-with-reply-received::vorlane",
                     G_CALLBACK(script_message_cb), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content_manager_.get(), kBridgeHandler, kBridgeWorld)) {
        return Error{"the page-to-shell bridge could not be registered"};
    }
    add_user_scripts();

    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_fullscreen(settings.get(), TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // The panel is a page of text and colour that must show on any screen,
    // including displays without working GL (virtual displays, some kiosk
    // boxes), where accelerated compositing leaves the window blank. Software
    // painting shows it everywhere and is fast enough for this page.
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Chime and speech start from the page's timers, never from a click.
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);

    // The setting above alone does not let media start on this WebKitGTK:
    // the view's website policies must allow autoplay too.
    auto policies = GObjectPtr<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    view_ = GObjectPtr<WebKitWebView>::ref(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                     content_manager_.get(), "settings", settings.get(), "website-policies",
                     policies.get(), "is-ephemeral", FALSE, nullptr)));
    if (!view_) return Error{"the web view could not be created"};

    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(decide_policy_cb), this);
    g_signal_connect(view_.get(), "scroll-event", G_CALLBACK(scroll_cb), this);
    g_signal_connect(view_.get(), "notify::zoom-level", G_CALLBACK(zoom_level_changed_cb), this);
    g_signal_connect(view_.get(), "context-menu", G_CALLBACK(context_menu_cb), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(load_changed_cb), this);
    g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(web_process_terminated_cb),
                     this);
    g_signal_connect(view_.get(), "notify::is-web-process-responsive",
                     G_CALLBACK(responsive_changed_cb), this);
    g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(script_dialog_cb), this);
    heartbeats_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    return {};
}

void PanelWebView::add_user_scripts() {
    const std::string pattern = own_origin_pattern();
    const gchar* const allow_list[] = {pattern.c_str(), nullptr};

    // The relay lives in the private world of the top frame only; the page's
    // world gets the bridge object and then every other page script.
    auto add = [&](std::string_view source, const char* world) {
        const std::string text(source);
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(
                        text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list, nullptr)
                  : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                           nullptr);
        webkit_user_content_manager_add_script(content_manager_.get(), script);
        webkit_user_script_unref(script);
    };
    add(scripts::bridge_relay(), kBridgeWorld);
    add(scripts::bridge_page(), nullptr);
    for (std::string_view source : setup_.page_scripts) add(source, nullptr);
}

void PanelWebView::load(const std::string& address) {
    address_ = address;
    webkit_web_view_load_uri(view_.get(), address.c_str());
    gtk_widget_grab_focus(widget());
    watchdog_.started(watchdog_now());
    if (watchdog_source_ == 0) {
        watchdog_source_ = g_timeout_add_seconds(kWatchdogTickSeconds, watchdog_tick_cb, this);
    }
}

bool PanelWebView::shows_own_origin() const {
    const gchar* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
    return uri && is_own_origin(uri);
}

void PanelWebView::shut_down() {
    *alive_ = false;
    if (watchdog_source_ != 0) {
        g_source_remove(watchdog_source_);
        watchdog_source_ = 0;
    }
    if (heartbeats_) g_cancellable_cancel(heartbeats_.get());
    if (content_manager_) {
        g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
        webkit_user_content_manager_unregister_script_message_handler_in_world(
            content_manager_.get(), kBridgeHandler, kBridgeWorld);
    }
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_.get(), this);
        // Ends the web process now rather than whenever the last reference goes.
        webkit_web_view_terminate_web_process(view_.get());
        gtk_widget_destroy(widget());
    }
    view_.reset();
    content_manager_.reset();
    context_.reset();
    data_manager_.reset();
}

void PanelWebView::deliver_event(const nlohmann::json& event) {
    if (!view_ || !shows_own_origin()) return;
    // The private world raises a DOM event with the event as JSON text; the
    // page world's bridge hands it to the listeners registered there.
    const std::string detail =
        nlohmann::json(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).dump();
    const std::string script =
        "document.dispatchEvent(new CustomEvent('vorlane:event', {detail: " + detail + "}));";
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, kBridgeWorld, nullptr,
                                        nullptr, nullptr, nullptr);
}

void PanelWebView::serve_request_cb(WebKitURISchemeRequest* request, gpointer self) {
    auto* web_view = static_cast<PanelWebView*>(self);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    // Only the page's own host is served; "vorlane://elsewhere/" is not ours.
    if (!is_own_origin(uri)) {
        g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                              "%s is not an address of the panel", uri.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    auto response = make_response(web_view->setup_.serve(uri));
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean PanelWebView::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // The kiosk has one window; outside links go through the URL
            // opener's link interception instead.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Main frame and sub-frames alike may only show the shell's own
            // pages (or an empty frame, which takes its creator's origin).
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const gchar* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && (is_own_origin(uri) || is_inherited_origin(uri))) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // A second line behind the navigation check: no frame document of
            // another origin is ever shown.
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            const gchar* uri = webkit_uri_request_get_uri(
                webkit_response_policy_decision_get_request(response_decision));
            if (uri && (is_own_origin(uri) || is_inherited_origin(uri))) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

gboolean PanelWebView::scroll_cb(GtkWidget*, GdkEventScroll* event, gpointer) {
    // Control with the mouse wheel would zoom the page; the panel's layout is
    // made for its screen, so the wheel event is dropped before WebKit sees it.
    return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

void PanelWebView::zoom_level_changed_cb(WebKitWebView* view, GParamSpec*, gpointer) {
    // Whatever tries to zoom (a key binding, a gesture), the page stays at 100 %.
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

void PanelWebView::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* web_view = static_cast<PanelWebView*>(self);
    if (event == WEBKIT_LOAD_STARTED && web_view->setup_.page_gone) web_view->setup_.page_gone();
}

void PanelWebView::web_process_terminated_cb(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer self) {
    // Nobody in a waiting room can reload a blank panel: when the page's
    // process dies, the page is loaded again in a fresh one. The page finds
    // its configuration, sign-in and the day's voice history in storage, as
    // after a restart. (The shell's own termination at shutdown happens after
    // this handler is disconnected.)
    auto* web_view = static_cast<PanelWebView*>(self);
    if (web_view->setup_.page_gone) web_view->setup_.page_gone();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !web_view->ending_frozen_process_) return;
    web_view->ending_frozen_process_ = false;
    web_view->follow(web_view->watchdog_.process_gone(watchdog_now()));
}

gboolean PanelWebView::script_dialog_cb(WebKitWebView*, WebKitScriptDialog*, gpointer self) {
    // The sign-in's message boxes hold the page's script until the operator
    // closes them; the watchdog must not take that for a freeze. WebKit's own
    // handler still shows the box.
    static_cast<PanelWebView*>(self)->watchdog_.message_box_shown(watchdog_now());
    return FALSE;
}

void PanelWebView::responsive_changed_cb(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* web_view = static_cast<PanelWebView*>(self);
    web_view->watchdog_.responsiveness_changed(
        webkit_web_view_get_is_web_process_responsive(view) != FALSE, watchdog_now());
}

gboolean PanelWebView::watchdog_tick_cb(gpointer self) {
    auto* web_view = static_cast<PanelWebView*>(self);
    const auto now = watchdog_now();
    web_view->follow(web_view->watchdog_.tick(now));
    if (web_view->view_ && web_view->watchdog_.heartbeat_due(now)) web_view->send_heartbeat();
    return G_SOURCE_CONTINUE;
}

void PanelWebView::follow(WatchdogStep step) {
    if (!view_) return;
    switch (step) {
        case WatchdogStep::reload:
            webkit_web_view_load_uri(view_.get(), address_.c_str());
            break;
        case WatchdogStep::terminate:
            // The process is frozen (or stopped): it is ended, and its end,
            // reported through "web-process-terminated", brings the reload.
            ending_frozen_process_ = true;
            webkit_web_view_terminate_web_process(view_.get());
            break;
        case WatchdogStep::none:
            break;
    }
    if (watchdog_.notice_shown() != notice_shown_) {
        notice_shown_ = watchdog_.notice_shown();
        if (setup_.show_notice) setup_.show_notice(notice_shown_);
    }
}

void PanelWebView::send_heartbeat() {
    auto ticket = std::make_unique<HeartbeatTicket>(
        HeartbeatTicket{alive_, this, watchdog_.heartbeat_sent(watchdog_now())});
    webkit_web_view_evaluate_javascript(view_.get(), kHeartbeatScript, -1, kBridgeWorld, nullptr,
                                        heartbeats_.get(), heartbeat_done_cb, ticket.release());
}

void PanelWebView::heartbeat_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<HeartbeatTicket> ticket(static_cast<HeartbeatTicket*>(data));
    g_autoptr(GError) error = nullptr;
    // Only that an answer came matters, not its value.
    g_autoptr(JSCValue) answer =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    static_cast<void>(answer);
    // A cancelled heartbeat belongs to a view that is going away.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    if (auto alive = ticket->alive.lock(); alive && *alive) {
        ticket->web_view->watchdog_.heartbeat_answered(ticket->id, watchdog_now());
    }
}

gboolean PanelWebView::context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                       WebKitHitTestResult*, gpointer) {
    // A waiting-room screen has no use for "Reload" or "Back".
    return TRUE;
}

gboolean PanelWebView::script_message_cb(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer self) {
    auto* web_view = static_cast<PanelWebView*>(self);
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "malformed call");
        return TRUE;
    }
    g_autofree gchar* message = jsc_value_to_string(value);
    web_view->handle_call(message, reply, jsc_value_get_context(value));
    return TRUE;
}

void PanelWebView::handle_call(const std::string& message, WebKitScriptMessageReply* reply,
                               JSCContext* message_context) {
    // The handler exists only in the private world of the top frame, whose
    // script is only added to pages of the shell's own origin; the address
    // the view shows now is checked as well, in case it changed meanwhile.
    CallOrigin origin;
    origin.window_label = setup_.window_label;
    origin.is_main_frame = true;
    origin.is_own_origin = shows_own_origin();
    if (!origin.is_own_origin) {
        webkit_script_message_reply_return_error_message(
            reply, "calls are only accepted from the panel's own pages");
        return;
    }

    nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("command") ||
        !call["command"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "malformed call");
        return;
    }
    const std::string command = call["command"].get<std::string>();
    nlohmann::json args = call.contains("args") ? call["args"] : nlohmann::json::object();

    // Commands may answer later (the keyring, the speech synthesiser), so the
    // reply is kept until then, and with it the JavaScript context the message
    // arrived in, which gives the reply its value. A context of the shell's
    // own would be a second JavaScript machine in this process beside
    // WebKit's shared one, and WebKit's periodic release of the shared one is
    // not safe while another exists.
    webkit_script_message_reply_ref(reply);
    auto context =
        std::make_shared<GObjectPtr<JSCContext>>(GObjectPtr<JSCContext>::ref(message_context));
    std::weak_ptr<bool> alive = alive_;
    setup_.dispatch(origin, command, args,
                    [this, reply, alive, context](const CommandResult& result) {
                        if (auto still_alive = alive.lock(); still_alive && *still_alive) {
                            answer(reply, result, context->get());
                        }
                        webkit_script_message_reply_unref(reply);
                    });
}

void PanelWebView::answer(WebKitScriptMessageReply* reply, const CommandResult& result,
                          JSCContext* context) {
    if (!result.ok()) {
        webkit_script_message_reply_return_error_message(reply,
                                                         rejection_text(result.error()).c_str());
        return;
    }
    // The reply travels as JSON text (null for "nothing"); the page parses it.
    // Text that is not valid UTF-8 is mended rather than allowed to throw.
    g_autoptr(JSCValue) value =
        result.value()
            ? jsc_value_new_string(
                  context, result.value()
                               ->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                               .c_str())
            : jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, value);
}

}  // namespace vorlane::gtk
