#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vorlane::win32 {

// Runs work later on the thread that created the queue, from its message loop
// (a hidden message-only window receives one message per posted task). The
// core's completions must come back on the event-loop thread and never from
// inside the call that started them; this is how the Windows layer keeps both.
class UiQueue {
  public:
    static std::unique_ptr<UiQueue> create();
    ~UiQueue();
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    // May be called from any thread.
    void post(std::function<void()> task);

  private:
    explicit UiQueue(HWND window) : window_(window) {}
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
    void run_pending();

    HWND window_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace vorlane::win32
