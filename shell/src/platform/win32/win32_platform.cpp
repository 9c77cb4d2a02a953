/*
 * Runs the Windows shell from start-up to exit on one thread. `create` makes the task queue first,
 * because the credential store is built on it. `run` then checks the configuration, starts COM,
 * loads WebView2, makes the window and the web view, and turns the message loop until a quit
 * message arrives or set-up fails. That loop also carries the queue's tasks and the watchdog's
 * ticks. The web view is handed pointers to locals of `run`, so it has to be destroyed before they
 * are.
 */
#include "win32_platform.hpp"

#include <objbase.h>
#include <shlobj.h>

#include <optional>
#include <utility>

#include "browser_settings.hpp"
#include "dispatcher.hpp"
#include "main_window.hpp"
#include "panel_web_view.hpp"
#include "serve.hpp"
#include "webview2_loader.hpp"
#include "wide_text.hpp"
#include "win32_builtin_operations.hpp"

#ifndef VORLANE_WEBVIEW2_TARGET_VERSION
#error "VORLANE_WEBVIEW2_TARGET_VERSION names the runtime version of the WebView2 SDK in use"
#endif

namespace vorlane::win32 {
namespace {

// The watchdog looks at the page once a second.
constexpr UINT_PTR kWatchdogTimer = 1;
constexpr UINT kWatchdogMilliseconds = 1000;

Result<std::wstring> local_app_data() {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
    if (FAILED(result)) {
        if (path != nullptr) CoTaskMemFree(path);
        return Error{"the local application-data folder is unknown: " +
                     system_message(static_cast<DWORD>(result))};
    }
    // Windows allocates the path, so it is copied before being freed; the failure branch above
    // frees it as well.
    std::wstring folder(path);
    CoTaskMemFree(path);
    return folder;
}

// COM for the web view's callbacks, on this thread, for the length of a run.
class ComApartment {
  public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        // S_FALSE, given when the thread already had COM, counts as success and needs its own
        // CoUninitialize; a failed start must not be undone.
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const { return result_; }

  private:
    HRESULT result_;
};

}  // namespace

Result<std::unique_ptr<Win32Platform>> Win32Platform::create() {
    auto queue = UiQueue::create();
    if (!queue) {
        return Error{"the event loop's window could not be created: " +
                     system_message(GetLastError())};
    }
    return std::unique_ptr<Win32Platform>(new Win32Platform(std::move(queue)));
}

// The store gets `*queue_`, the member, since the parameter is empty after the move. This relies
// on `queue_` being declared before `store_`, which also means the store is destroyed first.
Win32Platform::Win32Platform(std::unique_ptr<UiQueue> queue)
    : queue_(std::move(queue)),
      store_(std::make_unique<CredentialManagerStore>(
          CredentialManagerStore::target_for(fixed_app_config("0.0.0").identity.identifier),
          *queue_)) {}

RunOutcome Win32Platform::run(AppContext context, AppBuilder builder) {
    const WindowConfig* config = context.config.window("main");
    if (config == nullptr) return RunOutcome::setup_failed("no window `main` in the configuration");
    if (builder.command_handler() == nullptr) {
        return RunOutcome::setup_failed("no command handler was registered");
    }
    // Declared before the loader, window and view, so that the early returns below also release
    // them ahead of COM.
    ComApartment apartment;
    if (FAILED(apartment.result())) {
        return RunOutcome::setup_failed("COM could not be initialised: " +
                                        system_message(static_cast<DWORD>(apartment.result())));
    }
    // The loader first: with no WebView2 there is no reason to show a window.
    auto loader = WebView2Loader::load();
    if (!loader) return RunOutcome::setup_failed(loader.error().message);
    auto data_folder = local_app_data();
    if (!data_folder) return RunOutcome::setup_failed(data_folder.error().message);

    auto window = MainWindow::create(*config);
    if (!window) return RunOutcome::setup_failed(window.error().message);
    MainWindow& main = *window.value();

    const ServedAssets served(context.assets);
    Win32BuiltinOperations builtins;
    Dispatcher dispatcher(context.permissions, *builder.command_handler(), builtins);

    std::optional<std::string> failure;
    PanelWebViewSetup setup;
    setup.parent = main.handle();
    setup.context = &context;
    setup.window = config;
    setup.served = &served;
    setup.dispatcher = &dispatcher;
    setup.loader = loader.value().get();
    setup.user_data_folder =
        config->data_directory
            ? widen(*config->data_directory)
            : user_data_folder(data_folder.value(), widen(context.config.identity.identifier));
    setup.target_version = widen(VORLANE_WEBVIEW2_TARGET_VERSION);
    setup.window_key = [&main](UINT key) { return main.handle_key(key); };
    // The quit message wakes a waiting GetMessageW. `failure` tells this ending from an ordinary
    // close, and stops the loop even if the quit message has not been read yet.
    setup.setup_failed = [&failure](std::string error) {
        failure = std::move(error);
        PostQuitMessage(0);
    };
    auto web_view = PanelWebView::start(std::move(setup));
    // The check covers the stretch after the loop, when the view is gone but the window still
    // holds this callback.
    main.on_resize([&web_view](RECT bounds) {
        if (web_view) web_view->resize(bounds);
    });
    SetTimer(main.handle(), kWatchdogTimer, kWatchdogMilliseconds, nullptr);

    MSG message{};
    // With no window filter the loop also receives the messages of the queue's hidden window,
    // which run the posted tasks when dispatched.
    while (!failure && GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == main.handle() &&
            message.wParam == kWatchdogTimer) {
            web_view->tick();
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The view goes before the window it lives in, and both before COM.
    web_view.reset();
    window.value().reset();
    if (failure) return RunOutcome::setup_failed(*failure);
    return RunOutcome::ok();
}

}  // namespace vorlane::win32
