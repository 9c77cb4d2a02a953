/*
 * Brings up a WebView2 in the parent window in two asynchronous steps, environment and then
 * controller, whose handlers end in configure() and navigate(). From then on events drive it:
 * requests for the page's origin are answered from the asset set, and text messages go to the
 * dispatcher, whose results return to the page by id. The watchdog hears of failed processes and
 * answered heartbeats, and its steps lead to a reload or a complete rebuild. Callbacks that may
 * arrive late hold a weak reference to a shared flag, which the destructor and each rebuild turn
 * false.
 */
#include "panel_web_view.hpp"

#include <shlwapi.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "browser_settings.hpp"
#include "com_callback.hpp"
#include "command_errors.hpp"
#include "environment_options.hpp"
#include "page_origin.hpp"
#include "wide_text.hpp"
#include "win32_scripts.hpp"

namespace vorlane::win32 {
namespace {

using EnvironmentCreated =
    ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                ICoreWebView2Environment*>;
using ControllerCreated = ComCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                      HRESULT, ICoreWebView2Controller*>;
using ResourceRequested = ComCallback<ICoreWebView2WebResourceRequestedEventHandler,
                                      IID_ICoreWebView2WebResourceRequestedEventHandler,
                                      ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = ComCallback<ICoreWebView2WebMessageReceivedEventHandler,
                                    IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                    ICoreWebView2WebMessageReceivedEventArgs*>;
using ProcessFailed =
    ComCallback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using KeyPressed =
    ComCallback<ICoreWebView2AcceleratorKeyPressedEventHandler,
                IID_ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using ScriptDone = ComCallback<ICoreWebView2ExecuteScriptCompletedHandler,
                               IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

// The watchdog is handed its times from outside; taking them all from its own clock type keeps
// them comparable with each other.
WebProcessWatchdog::TimePoint now() {
    return WebProcessWatchdog::Clock::now();
}

// The cast keeps the bits: 0x80070005, negative as an HRESULT, is looked up as the same 32-bit
// code.
std::string hresult_text(HRESULT result) {
    return system_message(static_cast<DWORD>(result));
}

// A page script wrapped so that it runs only in the top document of the
// shell's own origin: WebView2 adds document-start scripts to every frame.
std::wstring own_origin_script(std::string_view source) {
    std::string script = "if (window.top === window && location.origin === '";
    script += kPageOrigin;
    script += "') {\n";
    // The source sits inside the braces of the `if`, so its top-level `let` and `const` names stay
    // local to it. The line break before the closing brace keeps a last line that is a `//`
    // comment from swallowing the brace.
    script += source;
    script += "\n}\n";
    return widen(script);
}

// Joins the headers in the form CreateWebResourceResponse takes, with a line break between them
// and none at the end: A=1 and B=2 give "A: 1", CR LF, "B: 2". No headers give an empty text.
std::wstring headers_text(const Response& response) {
    std::string text;
    for (const auto& [name, value] : response.headers) {
        if (!text.empty()) text += "\r\n";
        text += name + ": " + value;
    }
    return widen(text);
}

// Picks just the words beside the number; serve() passes the status code itself on unchanged.
const wchar_t* reason_phrase(int status) {
    switch (status) {
        case 200:
            return L"OK";
        case 404:
            return L"Not Found";
        default:
            return L"Internal Server Error";
    }
}

}  // namespace

// The constructor is private, hence the plain `new`. If the runtime refuses at once,
// `setup_failed` runs inside this call, before the caller holds the returned pointer.
std::unique_ptr<PanelWebView> PanelWebView::start(PanelWebViewSetup setup) {
    std::unique_ptr<PanelWebView> web_view(new PanelWebView(std::move(setup)));
    web_view->create_environment();
    return web_view;
}

// Takes the parent's present size, so the view has bounds to start with even if no resize arrives
// before the controller exists.
PanelWebView::PanelWebView(PanelWebViewSetup setup) : setup_(std::move(setup)) {
    GetClientRect(setup_.parent, &bounds_);
}

PanelWebView::~PanelWebView() {
    *alive_ = false;
    // Close() comes after the flag has turned false, so a completion that still arrives finds its
    // view marked as gone.
    if (controller_) controller_->Close();
}

// Reports a failure just while no view has ever worked. The handler is moved out before it is
// called, so a second failure finds it empty. After the first success failures are silent here,
// and navigate() tries again instead.
void PanelWebView::fail(const std::string& error) {
    if (!created_once_ && setup_.setup_failed) {
        auto failed = std::exchange(setup_.setup_failed, {});
        failed(error);
    }
}

void PanelWebView::create_environment() {
    // Stays true across both asynchronous steps, until the controller handler runs or a step
    // fails. navigate() reads it so as not to start a second creation beside the first.
    creating_ = true;
    const std::wstring arguments = widen(browser_arguments(*setup_.window));
    auto options = EnvironmentOptions::create(arguments, setup_.target_version);
    std::weak_ptr<bool> alive = alive_;
    auto handler = EnvironmentCreated::create(
        [this, alive](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            // The lock fails once the object is destroyed, and the flag is false once recreate()
            // has replaced the view. `this` may be touched only after both checks.
            if (auto still = alive.lock(); !still || !*still) return S_OK;
            if (FAILED(result) || environment == nullptr) {
                creating_ = false;
                fail("the WebView2 environment could not be created: " + hresult_text(result));
                return S_OK;
            }
            // The pointer is lent for the length of the callback, so keeping it takes a reference
            // of its own.
            environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
            create_controller();
            return S_OK;
        });
    // The null first argument selects the installed runtime rather than a fixed folder of
    // binaries. A failure returned here means that creation did not start; one met later arrives
    // in the handler above.
    const HRESULT started = setup_.loader->create_environment()(
        nullptr, setup_.user_data_folder.c_str(), options.get(), handler.get());
    if (FAILED(started)) {
        creating_ = false;
        fail("no WebView2 runtime could be started: " + hresult_text(started));
    }
}

void PanelWebView::create_controller() {
    std::weak_ptr<bool> alive = alive_;
    auto handler = ControllerCreated::create(
        [this, alive](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            if (auto still = alive.lock(); !still || !*still) return S_OK;
            // Creation is over whichever way it went. Cleared before the outcome is looked at, so
            // that a later navigate() may try again after a failure.
            creating_ = false;
            if (FAILED(result) || controller == nullptr) {
                fail("the WebView2 controller could not be created: " + hresult_text(result));
                return S_OK;
            }
            const HRESULT configured = configure(controller);
            if (FAILED(configured)) {
                fail("the WebView2 view could not be set up: " + hresult_text(configured));
                return S_OK;
            }
            // From here on a failure no longer ends the run: fail() goes quiet and navigate() may
            // rebuild a missing view.
            created_once_ = true;
            navigate();
            watchdog_.started(now());
            return S_OK;
        });
    const HRESULT started =
        environment_->CreateCoreWebView2Controller(setup_.parent, handler.get());
    if (FAILED(started)) {
        creating_ = false;
        fail("the WebView2 controller could not be created: " + hresult_text(started));
    }
}

// Prepares a fresh controller completely before the first navigation. Scripts, the request filter
// and the event handlers have to be in place by then, or the first page would load without its
// bridge and its own address would go to the network.
HRESULT PanelWebView::configure(ICoreWebView2Controller* controller) {
    controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
    HRESULT result = controller_->get_CoreWebView2(view_.put());
    if (FAILED(result)) return result;

    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(result = view_->get_Settings(settings.put()))) return result;
    // A waiting-room screen: no developer tools, no zoom keys, no "Reload" or
    // "Inspect" menu, no status bar; scripts and web messages on.
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);

    // The bridge first, then the registered plugins' scripts, in order.
    view_->AddScriptToExecuteOnDocumentCreated(widen(scripts::bridge()).c_str(), nullptr);
    for (const PageScript& script : setup_.context->page_scripts) {
        view_->AddScriptToExecuteOnDocumentCreated(own_origin_script(script.source).c_str(),
                                                   nullptr);
    }

    // Without a matching filter WebResourceRequested is not raised, so serve() would see no
    // request. The context value covers the page itself as well as its scripts, styles, images and
    // fetches.
    if (FAILED(result = view_->AddWebResourceRequestedFilter(
                   std::wstring(kPageFilter).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL))) {
        return result;
    }
    // One token serves all the registrations, each overwriting the last, because no handler is
    // removed singly; they stay for the life of the view.
    EventRegistrationToken token{};
    view_->add_WebResourceRequested(
        ResourceRequested::create([this](ICoreWebView2*,
                                         ICoreWebView2WebResourceRequestedEventArgs* args) {
            return serve(args);
        }).get(),
        &token);
    view_->add_WebMessageReceived(
        MessageReceived::create([this](ICoreWebView2*,
                                       ICoreWebView2WebMessageReceivedEventArgs* args) {
            return receive(args);
        }).get(),
        &token);
    view_->add_ProcessFailed(
        ProcessFailed::create([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            return process_failed(args);
        }).get(),
        &token);
    controller_->add_AcceleratorKeyPressed(
        KeyPressed::create([this](ICoreWebView2Controller*,
                                  ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT key = 0;
            args->get_KeyEventKind(&kind);
            args->get_VirtualKey(&key);
            // Acts on the plain key-down alone, so one press of F11 does not switch twice when the
            // key comes up. A key that the window does not claim stays unhandled and goes on to
            // the page.
            if (kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && setup_.window_key &&
                setup_.window_key(key)) {
                args->put_Handled(TRUE);
            }
            return S_OK;
        }).get(),
        &token);

    // Uses the latest stored bounds, which include a resize that arrived while the controller was
    // still being made.
    controller_->put_Bounds(bounds_);
    controller_->put_IsVisible(TRUE);
    // The page's keys work at once, without a click on the window.
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return S_OK;
}

void PanelWebView::navigate() {
    // While creation is under way nothing needs doing, as the controller handler navigates itself
    // when it is done.
    if (!view_) {
        // A view that could not be made again after a failure is tried anew
        // when the watchdog next asks for the page.
        if (!creating_ && created_once_) recreate();
        return;
    }
    view_->Navigate(widen(page_address(setup_.window->page)).c_str());
}

void PanelWebView::resize(RECT bounds) {
    // Kept even without a controller: configure() applies it to the next one, also after a
    // rebuild.
    bounds_ = bounds;
    if (controller_) controller_->put_Bounds(bounds_);
}

// Answers one request of the page from the asset set. Returning S_OK without setting a response
// lets the request go on as usual.
HRESULT PanelWebView::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    HRESULT result = args->get_Request(request.put());
    if (FAILED(result)) return result;
    LPWSTR raw_uri = nullptr;
    if (FAILED(result = request->get_Uri(&raw_uri))) return result;
    const std::string uri = take_co_text(raw_uri);
    // The filter names the origin; anything else is the network's.
    if (!is_own_origin(uri)) return S_OK;

    const Response response = setup_.served->serve(kPageOrigin, uri);
    // The stream takes its own copy of the bytes, so it may be read after `response` has gone out
    // of scope.
    ComPtr<IStream> body = ComPtr<IStream>::adopt(
        SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
    if (!body) return E_OUTOFMEMORY;
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    if (FAILED(result = environment_->CreateWebResourceResponse(
                   body.get(), response.status, reason_phrase(response.status),
                   headers_text(response).c_str(), answer.put()))) {
        return result;
    }
    return args->put_Response(answer.get());
}

HRESULT PanelWebView::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw_source = nullptr;
    args->get_Source(&raw_source);
    const std::string source = take_co_text(raw_source);
    LPWSTR raw_message = nullptr;
    // The bridge posts text; anything else is not one of its calls.
    if (FAILED(args->TryGetWebMessageAsString(&raw_message))) return S_OK;
    const std::string message = take_co_text(raw_message);

    // With exceptions turned off, bad JSON gives a discarded value. The tests run in this order
    // because `call["id"]` may be read only on an object that has that key. A message without a
    // numeric id is dropped, since no reply could be matched to it.
    nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("id") ||
        !call["id"].is_number()) {
        return S_OK;
    }
    // A double holds every number a script can send, so the id goes back as it came.
    const double id = call["id"].get<double>();

    // WebMessageReceived of the view itself reports only the top document
    // (frames have events of their own); its origin is checked here.
    CallOrigin origin;
    origin.window_label = setup_.window->label;
    origin.is_main_frame = true;
    origin.is_own_origin = is_own_origin(source);
    // Checked after the id, so that a foreign page gets a refusal rather than silence, but before
    // the command is read.
    if (!origin.is_own_origin) {
        answer(id, refuse("calls are only accepted from the panel's own pages"));
        return S_OK;
    }
    if (!call.contains("command") || !call["command"].is_string()) {
        answer(id, refuse("malformed call"));
        return S_OK;
    }
    const std::string command = call["command"].get<std::string>();
    // Missing arguments become an empty object; present ones are passed on whatever their JSON
    // type.
    nlohmann::json arguments = call.contains("args") ? call["args"] : nlohmann::json::object();
    std::weak_ptr<bool> alive = alive_;
    setup_.dispatcher->dispatch(origin, command, arguments,
                                [this, alive, id](const CommandResult& result) {
                                    // A command may finish after a rebuild. Its id belongs to the
                                    // old page, and the new page might be using the same number
                                    // for another call.
                                    if (auto still = alive.lock(); still && *still) {
                                        answer(id, result);
                                    }
                                });
    return S_OK;
}

void PanelWebView::answer(double id, const CommandResult& result) {
    if (!view_) return;
    nlohmann::json reply = {{"id", id}};
    if (!result.ok()) {
        reply["ok"] = false;
        reply["error"] = rejection_text(result.error());
    } else {
        // The value is encoded twice: a result {"a":1} travels as the string "{\"a\":1}" under
        // `json`, while no result at all travels as a plain null.
        reply["ok"] = true;
        // The reply travels as JSON text (null for "nothing"); the page parses
        // it. Text that is not valid UTF-8 is mended rather than thrown on.
        reply["json"] = result.value()
                            ? nlohmann::json(result.value()->dump(
                                  -1, ' ', false, nlohmann::json::error_handler_t::replace))
                            : nlohmann::json(nullptr);
    }
    view_->PostWebMessageAsJson(
        widen(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
}

HRESULT PanelWebView::process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    switch (kind) {
        // Any step other than `none` means a rebuild here: with the browser process gone, the old
        // view cannot carry out a reload.
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // The whole runtime is gone and the view with it: a new
            // environment and view bring the page back, under the same
            // budget as a reload.
            if (watchdog_.process_gone(now()) != WatchdogStep::none) recreate();
            break;
        // Here the browser process still runs, so the step is followed as it is, and a `reload`
        // can use the existing view.
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            follow(watchdog_.process_gone(now()));
            break;
        default:
            // A frame's, the GPU's or a utility process: the runtime starts
            // those again by itself and the page goes on.
            break;
    }
    return S_OK;
}

void PanelWebView::recreate() {
    // The old view's callbacks must find nothing to act on.
    *alive_ = false;
    // A new flag, not the old one set back to true: old callbacks point at the old flag, which is
    // freed here, while those made from now on take the new one.
    alive_ = std::make_shared<bool>(true);
    if (controller_) controller_->Close();
    controller_.reset();
    view_.reset();
    environment_.reset();
    // Returns before the new view exists. Until then `view_` is null, so answer() and the
    // heartbeat do nothing and resize() just stores the bounds.
    create_environment();
}

void PanelWebView::follow(WatchdogStep step) {
    switch (step) {
        case WatchdogStep::reload:
            navigate();
            break;
        case WatchdogStep::terminate:
            // WebView2 has no call that ends only the page's process: the view
            // is created again, and with it a new one; that counts as the
            // process's end.
            recreate();
            // The returned step is dropped on purpose: following it could start another rebuild on
            // top of the one just begun.
            static_cast<void>(watchdog_.process_gone(now()));
            break;
        case WatchdogStep::none:
            break;
    }
}

void PanelWebView::tick() {
    const auto instant = now();
    // Comes before the heartbeat, because a rebuild clears `view_` and the check below then skips
    // the heartbeat.
    follow(watchdog_.tick(instant));
    if (!view_ || !watchdog_.heartbeat_due(instant)) return;
    const auto id = watchdog_.heartbeat_sent(instant);
    // Taken after follow(), which may have replaced the flag, so it belongs to the view that is
    // asked.
    std::weak_ptr<bool> alive = alive_;
    // The script does nothing; that it completes shows the page's process still runs scripts. The
    // result is ignored, and the id tells the watchdog which heartbeat was answered.
    view_->ExecuteScript(L"0", ScriptDone::create([this, alive, id](HRESULT, LPCWSTR) -> HRESULT {
                                   if (auto still = alive.lock(); still && *still) {
                                       watchdog_.heartbeat_answered(id, now());
                                   }
                                   return S_OK;
                               }).get());
}

}  // namespace vorlane::win32
