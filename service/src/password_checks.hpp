#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlane::service {

struct PasswordCheckLimits {
    // Threads that hash passwords; 0 picks half the cores, at least one.
    std::size_t threads = 0;
    // Checks that may wait for a thread, per thread.
    std::size_t waiting_per_thread = 8;
    // A check that waited this long is dropped unchecked: the panel gives up
    // on an answer after 10 s, and the check itself takes a fraction of one.
    std::chrono::milliseconds longest_wait{5000};
};

// Runs password checks on a few threads of their own, at a lower priority
// than the threads that answer polls. A password check costs a tenth of a
// second of a core, so a burst of sign-ins on the threads that answer polls
// would stall every panel of the city; here it only lengthens its own queue.
// The queue is bounded: when it is full a check is refused at once, and a
// check whose client has hung up, or that waited too long, is dropped instead
// of run, so nothing is hashed for a client that is no longer listening.
class PasswordCheckPool {
  public:
    struct Job {
        // Checks the password and sends the answer.
        std::function<void()> run;
        // Sends the refusal for a check dropped unchecked.
        std::function<void()> drop;
        // False once nobody is waiting for the answer any more.
        std::function<bool()> wanted;
    };

    explicit PasswordCheckPool(PasswordCheckLimits limits = PasswordCheckLimits{});
    // Waits for the checks being run; those still waiting are discarded
    // without running either of their functions.
    ~PasswordCheckPool();
    PasswordCheckPool(const PasswordCheckPool&) = delete;
    PasswordCheckPool& operator=(const PasswordCheckPool&) = delete;

    // Queues the job, or answers false without touching it when the queue
    // is full.
    bool try_submit(Job& job);

  private:
    struct Waiting {
        Job job;
        std::chrono::steady_clock::time_point queued;
    };

    void work();

    PasswordCheckLimits limits_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Waiting> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vorlane::service
