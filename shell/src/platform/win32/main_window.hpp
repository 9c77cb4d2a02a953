#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "app_config.hpp"
#include "vorlane/result.hpp"

namespace vorlane::win32 {

// Window `main`: a top-level window without a frame (the panel hangs on a
// waiting-room screen), titled from the configuration, with the program's icon
// resource, opened over the whole monitor when the configuration says full
// screen. F11 switches between the whole monitor and a centred window of the
// configured size. Destroying the window ends the message loop.
class MainWindow {
  public:
    // Creates and shows the window; fails with the system's message.
    static Result<std::unique_ptr<MainWindow>> create(const WindowConfig& config);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return window_; }
    bool full_screen() const { return full_screen_; }
    void set_full_screen(bool on);
    void set_title(const std::string& title);

    // Called with the client area whenever it changes size (the web view
    // follows it).
    void on_resize(std::function<void(RECT)> handler) { resize_handler_ = std::move(handler); }
    // Called for keys the window itself handles, from the web view too
    // (WebView2 takes the keyboard focus and passes accelerator keys back).
    bool handle_key(UINT virtual_key);

  private:
    explicit MainWindow(const WindowConfig& config) : config_(config) {}
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    WindowConfig config_;
    HWND window_ = nullptr;
    HICON big_icon_ = nullptr;
    HICON small_icon_ = nullptr;
    bool full_screen_ = false;
    std::function<void(RECT)> resize_handler_;
};

}  // namespace vorlane::win32
