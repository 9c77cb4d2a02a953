#include "worker_pool.hpp"

#include <algorithm>
#include <system_error>

namespace vorlane::service {

WorkerPool::WorkerPool(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(1, max_threads)) {}

WorkerPool::~WorkerPool() {
    shutdown();
}

void WorkerPool::enqueue(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (shutting_down_) {
        return;
    }
    tasks_.push_back(std::move(task));
    // A waiting thread takes the task; without one, a new thread does, unless
    // the limit is reached and the task waits for a connection to close.
    if (idle_threads_ >= tasks_.size() || threads_.size() >= max_threads_) {
        lock.unlock();
        task_ready_.notify_one();
        return;
    }
    try {
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // The system refuses another thread: the task stays queued for the
        // first thread that comes free, as if the limit had been reached.
    }
}

void WorkerPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        shutting_down_ = true;
        threads.swap(threads_);
    }
    task_ready_.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_threads_;
        task_ready_.wait(lock, [this] { return !tasks_.empty() || shutting_down_; });
        --idle_threads_;
        if (tasks_.empty()) {
            return;  // shutting down with nothing left to do
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace vorlane::service
