/*
 * Carries tasks from any thread to the thread that created the queue. A task is stored under a
 * mutex and a message posted to a hidden message-only window; that thread's message loop then runs
 * what is waiting, in order.
 */
#include "ui_queue.hpp"

#include <utility>

namespace vorlane::win32 {
namespace {

constexpr wchar_t kClassName[] = L"vorlane-ui-queue";
constexpr UINT kRunPending = WM_APP + 1;

}  // namespace

std::unique_ptr<UiQueue> UiQueue::create() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &UiQueue::window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kClassName;
    // A second queue in the same process finds the class already there.
    RegisterClassExW(&window_class);
    HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
    if (window == nullptr) return nullptr;
    std::unique_ptr<UiQueue> queue(new UiQueue(window));
    // Messages handled before this find a null pointer and are ignored.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
    return queue;
}

UiQueue::~UiQueue() {
    // Cleared first, so a message handled during destruction cannot reach the dying queue.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
}

void UiQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    PostMessageW(window_, kRunPending, 0, 0);
}

void UiQueue::run_pending() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        // Taking the whole batch frees the lock before tasks run, so a task may call post()
        // itself. Its new task waits for the next message, and a message that finds nothing left
        // does nothing.
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
}

LRESULT CALLBACK UiQueue::window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    if (message == kRunPending) {
        if (auto* queue = reinterpret_cast<UiQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            queue->run_pending();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace vorlane::win32
