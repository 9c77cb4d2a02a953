/*
 * Finds day boundaries by editing local calendar fields and letting mktime turn them back into
 * seconds, so days of 23 or 25 hours come out right. The zone is process-wide state that
 * use_time_zone sets and local_day_of reads; utc_text does not depend on it.
 */
#include "local_day.hpp"

#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace vorlane::service {

namespace {

// The first second of a local date, the date's fields in `date` (any
// overflowing day of the month is carried over by mktime).
std::int64_t start_of(std::tm date) {
    date.tm_hour = 0;
    date.tm_min = 0;
    date.tm_sec = 0;
    // Whether summer time applies at that midnight is for mktime to find out.
    date.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&date));
}

// The name is appended to a folder path: a leading slash would replace that folder and ".." could
// climb out of it.
bool is_zone_name(std::string_view zone) {
    if (zone.empty() || zone.front() == '/' || zone.find("..") != std::string_view::npos) {
        return false;
    }
    for (const char each : zone) {
        const bool allowed = (each >= 'A' && each <= 'Z') || (each >= 'a' && each <= 'z') ||
                             (each >= '0' && each <= '9') || each == '/' || each == '_' ||
                             each == '-' || each == '+';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::int64_t seconds_since_epoch(std::chrono::system_clock::time_point instant) {
    return std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
}

LocalDay local_day_of(std::chrono::system_clock::time_point instant, int days_before) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm local{};
    localtime_r(&seconds, &local);
    // May reach zero or below: 1 March less one day is day 0, which mktime reads as the last day
    // of February.
    local.tm_mday -= days_before;
    std::tm next = local;
    next.tm_mday += 1;
    return LocalDay{start_of(local), start_of(next)};
}

std::string utc_text(std::int64_t seconds) {
    const auto moment = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&moment, &utc);
    std::array<char, 32> text{};
    // The text takes 19 characters, so it fits, and the returned length leaves out the terminating
    // null.
    const auto length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &utc);
    return std::string(text.data(), length);
}

Result<void> use_time_zone(std::string_view zone) {
    const char* configured = std::getenv("TZDIR");
    const std::filesystem::path folder =
        configured != nullptr && *configured != '\0' ? configured : "/usr/share/zoneinfo";
    // With an error code, a missing or unreadable folder counts as an unknown zone instead of
    // throwing.
    std::error_code ignored;
    if (!is_zone_name(zone) || !std::filesystem::is_regular_file(folder / zone, ignored)) {
        return Error{"unknown time zone '" + std::string(zone) +
                     "' (a tz database name such as America/Sao_Paulo)"};
    }
    setenv("TZ", std::string(zone).c_str(), 1);
    // localtime_r need not reread TZ by itself, so the new value is loaded here.
    tzset();
    return {};
}

}  // namespace vorlane::service
