#pragma once

// The threads that serve the HTTP connections. cpp-httplib hands each
// accepted connection to its task queue as one task that lasts as long as the
// connection is kept alive, so a worker is taken for every open connection,
// not only for the moment a request is being answered.

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlane::service {

// Starts no thread until there is work and adds one whenever a connection
// arrives while every thread is busy, up to `max_threads`. Panels poll every
// two seconds on kept-alive connections, so each one holds a worker for good:
// a fixed small pool would leave every panel beyond it waiting for another's
// connection to close. Threads stay once started; the next burst reuses them.
class WorkerPool final : public httplib::TaskQueue {
  public:
    explicit WorkerPool(std::size_t max_threads);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void enqueue(std::function<void()> task) override;
    // Lets the queued tasks finish and joins every thread.
    void shutdown() override;

    std::size_t thread_count() const;

  private:
    void work();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable task_ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_threads_ = 0;
    bool shutting_down_ = false;
};

}  // namespace vorlane::service
