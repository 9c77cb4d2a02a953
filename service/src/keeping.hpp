#pragma once

// How long the service keeps what panels send, and what "today" means for
// it. Attendance records and call strips carry patients' names: a waiting
// room needs them for the day they were sent, so the service shows only the
// records of the current local day and deletes older ones after a few days
// at most.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "vorlane/result.hpp"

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

// A local calendar day, in seconds since the epoch: its first second and the
// first second of the next day. Days are those of the process's time zone
// (TZ, or the machine's /etc/localtime), so a day with a change of summer
// time is 23 or 25 hours long.
struct LocalDay {
    std::int64_t first_second = 0;
    std::int64_t next_day_first_second = 0;

    bool contains(std::int64_t second) const {
        return second >= first_second && second < next_day_first_second;
    }
};

std::int64_t seconds_since_epoch(std::chrono::system_clock::time_point instant);

// The local day `days_before` days before the one holding `instant`.
LocalDay local_day_of(std::chrono::system_clock::time_point instant, int days_before = 0);

// The first second whose writes are still kept at `instant`: the start of
// the local day `keep_days` days before the current one.
std::int64_t first_second_kept(const Keeping& keeping,
                               std::chrono::system_clock::time_point instant);

// A moment as "YYYY-MM-DD HH:MM:SS" in UTC, the form SQLite's
// CURRENT_TIMESTAMP writes; such texts sort as the moments do.
std::string utc_text(std::int64_t seconds);

// Makes `zone` (a tz database name such as "America/Sao_Paulo") the
// process's time zone. Only known names are accepted: the C library reads an
// unknown name as UTC without a word, which would shift every day by hours.
// Call it before any thread starts.
Result<void> use_time_zone(std::string_view zone);

// Removes expired records and strips now and then every `every` until stop is
// requested, so that nothing outlives its days even when no panel asks for
// anything. Failures are reported through `log` and tried again next time.
void run_retention(Storage& storage, std::chrono::seconds every, const std::stop_token& stop,
                   const std::function<void(std::string_view)>& log);

}  // namespace vorlane::service
