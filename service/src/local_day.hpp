#pragma once

// What "today" means for the service: the process's time zone and the local
// calendar day a moment falls in. Panels show only the current local day's
// records, and the service keeps whole local days.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "vorlane/result.hpp"

namespace vorlane::service {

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

// A moment as "YYYY-MM-DD HH:MM:SS" in UTC, the form SQLite's
// CURRENT_TIMESTAMP writes; such texts sort as the moments do.
std::string utc_text(std::int64_t seconds);

// Makes `zone` (a tz database name such as "America/Sao_Paulo") the
// process's time zone. Only known names are accepted: the C library reads an
// unknown name as UTC without a word, which would shift every day by hours.
// Call it before any thread starts.
Result<void> use_time_zone(std::string_view zone);

}  // namespace vorlane::service
