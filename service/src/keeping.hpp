#pragma once

// How long the service keeps what panels send. Attendance records and call
// strips carry patients' names: a waiting room needs them for the day they
// were sent, so the service shows only the records of the current local day
// and deletes older ones after a few days at most, whether or not any panel
// asks for anything.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>

#include "local_day.hpp"

namespace vorlane::service {

class Storage;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr int kDefaultKeepDays = 1;
inline constexpr int kMostKeepDays = 3650;

struct Keeping {
    // The time of day the storage stamps writes with and reads "today" from;
    // tests set it.
    WallClock now = &std::chrono::system_clock::now;
    // Whole local days kept before the current one: 1 keeps yesterday as
    // well, 0 keeps nothing written before the last local midnight.
    int keep_days = kDefaultKeepDays;
};

// The first second whose writes are still kept at `instant`: the start of
// the local day `keep_days` days before the current one.
std::int64_t first_second_kept(const Keeping& keeping,
                               std::chrono::system_clock::time_point instant);

// Removes expired records and strips now and then every `every` until stop is
// requested, so that nothing outlives its days even when no panel asks for
// anything. Failures are reported through `log` and tried again next time.
void run_retention(Storage& storage, std::chrono::seconds every, const std::stop_token& stop,
                   const std::function<void(std::string_view)>& log);

}  // namespace vorlane::service
