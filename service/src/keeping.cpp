/*
 * Derives the retention cutoff from local calendar days and runs the removal loop, which deletes
 * once at the start and then after each pause.
 */
#include "keeping.hpp"

#include <condition_variable>
#include <mutex>

#include "storage.hpp"

namespace vorlane::service {

std::int64_t first_second_kept(const Keeping& keeping,
                               std::chrono::system_clock::time_point instant) {
    return local_day_of(instant, keeping.keep_days).first_second;
}

void run_retention(Storage& storage, std::chrono::seconds every, const std::stop_token& stop,
                   const std::function<void(std::string_view)>& log) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        if (auto removed = storage.remove_expired(); !removed) {
            log("removing expired records: " + removed.error().message);
        }
        std::unique_lock lock(mutex);
        // The predicate is constantly false, so only the timeout or a stop request ends the wait;
        // the mutex guards no data.
        wake.wait_for(lock, stop, every, [] { return false; });
    }
}

}  // namespace vorlane::service
