/*
 * Creates the program's top-level window, switches it between a centred framed or frameless window
 * and one that covers its monitor, and routes its messages to the MainWindow object. The object's
 * address travels through CreateWindowExW to WM_NCCREATE, which stores it in the window's user
 * data; window_procedure reads it from there for each later message and passes the message to
 * handle. Size changes go on to resize_handler_, F11 toggles full screen, and destruction of the
 * window ends the message loop.
 */
#include "main_window.hpp"

#include <cmath>
#include <utility>

#include "wide_text.hpp"

namespace vorlane::win32 {
namespace {

constexpr wchar_t kClassName[] = L"vorlane-main";
// The icon group of shell/windows/vorlane.rc (IDI_APPLICATION's number).
constexpr int kIconResource = 32512;

// The monitor the window is on (the primary one before it has a place).
RECT monitor_rect(HWND window) {
    // The point (0, 0) is the top left corner of the primary monitor, so it picks that monitor
    // while there is no window to ask about.
    HMONITOR monitor = window != nullptr ? MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY)
                                         : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is filled in first.
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    // This is the whole monitor including the taskbar's area, which full screen has to cover;
    // rcWork would leave the taskbar out.
    return info.rcMonitor;
}

// A centred window of the configured size on the window's monitor.
RECT centred_rect(HWND window, const WindowConfig& config) {
    const RECT monitor = monitor_rect(window);
    const int width = static_cast<int>(std::lround(config.width));
    const int height = static_cast<int>(std::lround(config.height));
    // Half of the spare room goes on each side, counted from the monitor's own corner because
    // monitors share one coordinate space. A width of 1280 on a 1920 wide monitor that starts at
    // 1920 gives 1920 + (1920 - 1280) / 2 = 2240. A window larger than the monitor gets a negative
    // offset and sticks out equally on both sides.
    const int left = monitor.left + ((monitor.right - monitor.left) - width) / 2;
    const int top = monitor.top + ((monitor.bottom - monitor.top) - height) / 2;
    return RECT{left, top, left + width, top + height};
}

DWORD window_style(const WindowConfig& config, bool full_screen) {
    // No frame and no caption when decorations are off or the window covers
    // the monitor: WS_POPUP alone draws nothing around the page.
    if (full_screen || !config.decorations) return WS_POPUP | WS_CLIPCHILDREN;
    return WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
}

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(const WindowConfig& config) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Owned from here on, so each early return below also frees the icons through the destructor.
    std::unique_ptr<MainWindow> main(new MainWindow(config));
    main->big_icon_ =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    main->small_icon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                                      IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), 0));

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &MainWindow::window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    window_class.hIcon = main->big_icon_;
    window_class.hIconSm = main->small_icon_;
    window_class.lpszClassName = kClassName;
    // A class left registered by an earlier call is reused, so creating a window again in the same
    // process does not fail here.
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return Error{"failed to register the window class: " + system_message(GetLastError())};
    }

    main->full_screen_ = config.fullscreen;
    const RECT rect = config.fullscreen ? monitor_rect(nullptr) : centred_rect(nullptr, config);
    const std::wstring title = widen(config.title);
    // WM_NCCREATE arrives inside this call and sets window_ from the last argument, so main must
    // already exist at its final address. The style lacks WS_VISIBLE, which keeps the window
    // hidden until ShowWindow.
    HWND window = CreateWindowExW(
        0, kClassName, title.c_str(), window_style(config, config.fullscreen), rect.left, rect.top,
        rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance, main.get());
    if (window == nullptr) {
        return Error{"failed to create window `" + config.label +
                     "`: " + system_message(GetLastError())};
    }
    if (main->big_icon_ != nullptr) {
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(main->big_icon_));
    }
    if (main->small_icon_ != nullptr) {
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(main->small_icon_));
    }
    if (config.visible) {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        if (config.focus) SetForegroundWindow(window);
    }
    return main;
}

MainWindow::~MainWindow() {
    if (window_ != nullptr) {
        // With the user data cleared first, the messages sent by DestroyWindow go to
        // DefWindowProcW instead of this half-destroyed object, and no quit message is posted.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    // The icons go last because the window uses them until it is destroyed.
    if (big_icon_ != nullptr) DestroyIcon(big_icon_);
    if (small_icon_ != nullptr) DestroyIcon(small_icon_);
}

void MainWindow::set_full_screen(bool on) {
    full_screen_ = on;
    // Leaving full screen returns to the configured size, centred on the monitor the window is on
    // now; a position the user had dragged it to is not remembered.
    const RECT rect = on ? monitor_rect(window_) : centred_rect(window_, config_);
    // This replaces the whole style, so WS_VISIBLE has to be given again or the window would lose
    // its visible state.
    SetWindowLongPtrW(window_, GWL_STYLE,
                      static_cast<LONG_PTR>(window_style(config_, on) | WS_VISIBLE));
    // SWP_FRAMECHANGED makes Windows recompute the frame; without it the old border and caption
    // would stay in effect after the style change.
    SetWindowPos(window_, HWND_TOP, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
}

void MainWindow::set_title(const std::string& title) {
    SetWindowTextW(window_, widen(title).c_str());
}

// True means the key was used up, and handle then keeps it from DefWindowProcW.
bool MainWindow::handle_key(UINT virtual_key) {
    if (virtual_key == VK_F11) {
        set_full_screen(!full_screen_);
        return true;
    }
    return false;
}

LRESULT CALLBACK MainWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* main = static_cast<MainWindow*>(created->lpCreateParams);
        main->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(main));
    }
    auto* main = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, when no object is attached
    // yet; they get the default handling.
    if (main == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return main->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_SIZE:
            // Sizes are already reported while the window is being created, so an unset handler is
            // skipped.
            if (resize_handler_) {
                RECT client{};
                GetClientRect(window_, &client);
                resize_handler_(client);
            }
            return 0;
        case WM_KEYDOWN:
            if (handle_key(static_cast<UINT>(wparam))) return 0;
            break;
        case WM_DESTROY:
            // Forgetting the handle keeps the destructor from destroying a window that the user
            // has already closed.
            window_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace vorlane::win32
