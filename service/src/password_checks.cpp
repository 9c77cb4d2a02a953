#include "password_checks.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorlane::service {

namespace {

// How much less the hashing threads weigh with the system's scheduler than
// the threads that answer polls.
constexpr int kNicenessAbovePolls = 5;

void lower_this_threads_priority() {
    // On Linux the niceness belongs to each thread, so this leaves the rest
    // of the process as it is. A failure only means the checks compete with
    // the polls on equal terms, as they did before.
    const auto thread_id = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread_id);
    if (errno == 0) {
        (void)setpriority(PRIO_PROCESS, thread_id, current + kNicenessAbovePolls);
    }
}

}  // namespace

PasswordCheckPool::PasswordCheckPool(PasswordCheckLimits limits) : limits_(limits) {
    if (limits_.threads == 0) {
        limits_.threads = std::max<std::size_t>(1, std::thread::hardware_concurrency() / 2);
    }
    capacity_ = limits_.threads * limits_.waiting_per_thread;
    threads_.reserve(limits_.threads);
    for (std::size_t index = 0; index < limits_.threads; ++index) {
        threads_.emplace_back([this] { work(); });
    }
}

PasswordCheckPool::~PasswordCheckPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

bool PasswordCheckPool::try_submit(Job& job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || waiting_.size() >= capacity_) {
            return false;
        }
        waiting_.push_back(Waiting{std::move(job), std::chrono::steady_clock::now()});
    }
    ready_.notify_one();
    return true;
}

void PasswordCheckPool::work() {
    lower_this_threads_priority();
    for (;;) {
        Waiting next;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) {
                return;
            }
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        const bool stale = std::chrono::steady_clock::now() - next.queued > limits_.longest_wait;
        // Nothing the jobs do throws on purpose; should something escape,
        // that one request goes unanswered and the thread goes on.
        try {
            if (stale || (next.job.wanted && !next.job.wanted())) {
                next.job.drop();
            } else {
                next.job.run();
            }
        } catch (...) {
        }
    }
}

}  // namespace vorlane::service
