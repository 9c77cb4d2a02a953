#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vorlane::service {

struct PasswordCheckLimits {
    // Threads that hash passwords; 0 picks hashing_threads() of no setting.
    std::size_t threads = 0;
    // Checks that may wait for a thread, per thread.
    std::size_t waiting_per_thread = 8;
    // A check that waited this long is dropped unchecked: the panel gives up
    // on an answer after 10 s, and the check itself takes a fraction of one.
    std::chrono::milliseconds longest_wait{5000};
    // What the checks waiting or running may hold together (Job::held_bytes):
    // past it a check is refused as when the queue is full. Anyone can send a
    // wrong password with a body of the largest size.
    std::size_t most_held_bytes = std::size_t{16} * 1024 * 1024;
};

// Each Argon2 check takes this much memory while it runs.
inline constexpr std::uint64_t kMemoryPerHash = std::uint64_t{64} * 1024 * 1024;

// How many passwords are hashed at once: `configured` when it is given,
// otherwise half the cores, and never more than half of `memory_limit` (the
// service's MemoryMax) can hold. A 16-core host under the packaged unit's
// 512 MiB would otherwise hash eight at once, every byte of the limit.
std::size_t hashing_threads(std::size_t configured, unsigned cores,
                            std::optional<std::uint64_t> memory_limit);

// The memory limit of the service's control group (systemd's MemoryMax, or
// that of a slice above it), the smallest on the way up; nothing when there
// is none or it cannot be read.
std::optional<std::uint64_t> control_group_memory_limit();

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
        // Memory the job keeps until it has run or been dropped.
        std::size_t held_bytes = 0;
        // The attempt comes from an address its user name signed in from:
        // a clinic's own panel or desk. Such checks run before any other
        // waiting, and past the places and bytes everyone may take they have
        // a reserve of their own, so that guesses from many addresses, which
        // cost their sender nothing while they are refused, never keep a
        // clinic's uploads out.
        bool from_known_address = false;
    };

    explicit PasswordCheckPool(PasswordCheckLimits limits = PasswordCheckLimits{});
    // Waits for the checks being run; those still waiting are discarded
    // without running either of their functions.
    ~PasswordCheckPool();
    PasswordCheckPool(const PasswordCheckPool&) = delete;
    PasswordCheckPool& operator=(const PasswordCheckPool&) = delete;

    // Queues the job, or answers false without touching it when the queue
    // is full or the jobs already held keep too much.
    bool try_submit(Job& job);
    // Whether any check waits for a thread: only then does one from a known
    // address have anyone to go ahead of.
    bool has_waiting();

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
    // Checks from known addresses, taken before those of waiting_.
    std::deque<Waiting> waiting_known_;
    std::size_t held_bytes_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vorlane::service
