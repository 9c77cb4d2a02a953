#include "password_checks.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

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

std::optional<std::uint64_t> number_in_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::uint64_t number = 0;
    if (in >> number) {
        return number;
    }
    // "max" for no limit, or no such file.
    return std::nullopt;
}

}  // namespace

std::size_t hashing_threads(std::size_t configured, unsigned cores,
                            std::optional<std::uint64_t> memory_limit) {
    if (configured > 0) {
        return configured;
    }
    std::size_t threads = std::max<std::size_t>(1, cores / 2);
    if (memory_limit) {
        // Half the limit for hashing; the rest is the service's own.
        const auto fitting = static_cast<std::size_t>(*memory_limit / (2 * kMemoryPerHash));
        threads = std::min(threads, std::max<std::size_t>(1, fitting));
    }
    return threads;
}

std::optional<std::uint64_t> control_group_memory_limit() {
    // cgroup v2: the single line "0::/system.slice/vorlane-service.service".
    std::ifstream membership("/proc/self/cgroup");
    std::string line;
    while (std::getline(membership, line) && line.rfind("0::", 0) != 0) {
    }
    if (line.rfind("0::/", 0) != 0) {
        return std::nullopt;
    }
    const std::filesystem::path root = "/sys/fs/cgroup";
    std::filesystem::path group = std::filesystem::path(line.substr(3)).relative_path();
    std::optional<std::uint64_t> smallest;
    for (;;) {
        if (const auto limit = number_in_file(root / group / "memory.max")) {
            smallest = std::min(smallest.value_or(*limit), *limit);
        }
        if (group.empty()) {
            return smallest;
        }
        group = group.parent_path();
    }
}

PasswordCheckPool::PasswordCheckPool(PasswordCheckLimits limits) : limits_(limits) {
    if (limits_.threads == 0) {
        limits_.threads =
            hashing_threads(0, std::thread::hardware_concurrency(), control_group_memory_limit());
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
        // A known address's check may also take as many places again and a
        // quarter more bytes: what a flood of strangers' checks leaves it.
        const bool known = job.from_known_address;
        const std::size_t places = known ? 2 * capacity_ : capacity_;
        const std::size_t allowance =
            limits_.most_held_bytes + (known ? limits_.most_held_bytes / 4 : 0);
        // A job larger than the whole allowance still runs when nothing else
        // is held, so that no size of request is refused for good.
        const bool too_much = held_bytes_ > 0 && held_bytes_ + job.held_bytes > allowance;
        if (stopping_ || waiting_.size() + waiting_known_.size() >= places || too_much) {
            return false;
        }
        held_bytes_ += job.held_bytes;
        (known ? waiting_known_ : waiting_)
            .push_back(Waiting{std::move(job), std::chrono::steady_clock::now()});
    }
    ready_.notify_one();
    return true;
}

bool PasswordCheckPool::has_waiting() {
    std::lock_guard lock(mutex_);
    return !waiting_.empty() || !waiting_known_.empty();
}

void PasswordCheckPool::work() {
    lower_this_threads_priority();
    for (;;) {
        Waiting next;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(
                lock, [this] { return stopping_ || !waiting_.empty() || !waiting_known_.empty(); });
            if (stopping_) {
                return;
            }
            std::deque<Waiting>& lane = waiting_known_.empty() ? waiting_ : waiting_known_;
            next = std::move(lane.front());
            lane.pop_front();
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
        const std::size_t released = next.job.held_bytes;
        // What the job kept goes with it, before the allowance is given back.
        next = Waiting{};
        std::lock_guard lock(mutex_);
        held_bytes_ -= released;
    }
}

}  // namespace vorlane::service
