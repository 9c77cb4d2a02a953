#pragma once

#include <WebView2.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "app_context.hpp"
#include "com_ptr.hpp"
#include "dispatcher.hpp"
#include "serve.hpp"
#include "web_process_watchdog.hpp"
#include "webview2_loader.hpp"

namespace vorlane::win32 {

// What the web view needs from the platform; everything here outlives it.
struct PanelWebViewSetup {
    HWND parent = nullptr;
    const AppContext* context = nullptr;
    const WindowConfig* window = nullptr;
    const ServedAssets* served = nullptr;
    Dispatcher* dispatcher = nullptr;
    WebView2Loader* loader = nullptr;
    // The user data folder (the persistent profile).
    std::wstring user_data_folder;
    // The runtime version the SDK was written against.
    std::wstring target_version;
    // Keys the window handles itself (F11) even while the web view has focus.
    std::function<bool(UINT)> window_key;
    // Called once when the first web view cannot be created; the run ends.
    std::function<void(std::string)> setup_failed;
};

// The window's WebView2: its environment (browser arguments, profile folder),
// controller (bounds, visibility, focus) and view (settings, page scripts, the
// page's origin served from the asset set, the page's calls carried to the
// dispatcher), and the watchdog that brings the page back when the runtime's
// processes fail.
class PanelWebView {
  public:
    // Starts creating the web view; the rest happens in the message loop.
    static std::unique_ptr<PanelWebView> start(PanelWebViewSetup setup);
    ~PanelWebView();
    PanelWebView(const PanelWebView&) = delete;
    PanelWebView& operator=(const PanelWebView&) = delete;

    // The parent's client area changed.
    void resize(RECT bounds);
    // Runs once a second: the watchdog's tick and heartbeat.
    void tick();

  private:
    explicit PanelWebView(PanelWebViewSetup setup);
    void create_environment();
    void create_controller();
    HRESULT configure(ICoreWebView2Controller* controller);
    void fail(const std::string& error);
    void navigate();
    void recreate();
    void follow(WatchdogStep step);

    HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void answer(double id, const CommandResult& result);

    PanelWebViewSetup setup_;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    RECT bounds_{};
    bool created_once_ = false;
    bool creating_ = false;
    WebProcessWatchdog watchdog_;
    // Replies and heartbeats in flight check this before touching the view:
    // it turns false when the view they belong to is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlane::win32
