/*
 * Turns text such as "seg-sex 07:00-19:00; sab 08:00-12:00" into stretches of minutes kept per
 * weekday, and answers from them whether a moment falls within opening hours and since when.
 * Parsing gives up at the first clause it cannot read, so hours come back only when the whole text
 * was understood. Lookups convert epoch seconds to the process's local time, so the same hours
 * give different answers under another time zone.
 */
#include "panels/opening_hours.hpp"

#include <ctime>

namespace vorlane::service {

namespace {

constexpr int kMinutesPerDay = 24 * 60;
constexpr int kDaysPerWeek = 7;
constexpr std::int64_t kSecondsPerWeek = std::int64_t{7} * 24 * 60 * 60;

// Numbers the days as tm_wday does, 0 for dom to 6 for sab, because opened_at() indexes days_ with
// tm_wday. Names must match exactly, in lower case.
std::optional<int> weekday_named(std::string_view name) {
    constexpr std::array<std::string_view, 7> kNames = {"dom", "seg", "ter", "qua",
                                                        "qui", "sex", "sab"};
    if (name == "sáb") {
        return 6;
    }
    for (int day = 0; day < kDaysPerWeek; ++day) {
        if (kNames[static_cast<std::size_t>(day)] == name) {
            return day;
        }
    }
    return std::nullopt;
}

// "HH:MM" as minutes since midnight; 24:00 is the end of the day.
std::optional<int> minute_of(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') {
        return std::nullopt;
    }
    for (const std::size_t index : {0U, 1U, 3U, 4U}) {
        if (text[index] < '0' || text[index] > '9') {
            return std::nullopt;
        }
    }
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
    // 24:00 gives 1440 and passes; 24:01 gives 1441 and is refused.
    if (minutes > 59 || hours * 60 + minutes > kMinutesPerDay) {
        return std::nullopt;
    }
    return hours * 60 + minutes;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::tm local_time(std::int64_t second) {
    const auto seconds = static_cast<std::time_t>(second);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

}  // namespace

Result<OpeningHours> OpeningHours::parse(std::string_view text) {
    OpeningHours hours;
    hours.always_open_ = false;
    bool any = false;
    while (!text.empty()) {
        const auto end = text.find(';');
        const std::string_view clause = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (clause.empty()) {
            continue;
        }
        const auto space = clause.find(' ');
        const auto failure = [&clause] {
            return Error{
                "opening hours want DAYS HH:MM-HH:MM, such as \"seg-sex 07:00-19:00\"; "
                "could not read \"" +
                std::string(clause) + "\""};
        };
        if (space == std::string_view::npos) {
            return failure();
        }
        const std::string_view days = clause.substr(0, space);
        const std::string_view times = trimmed(clause.substr(space + 1));
        const auto dash = days.find('-');
        const auto first_day = weekday_named(days.substr(0, dash));
        const auto last_day =
            dash == std::string_view::npos ? first_day : weekday_named(days.substr(dash + 1));
        const auto times_dash = times.find('-');
        if (!first_day || !last_day || times_dash == std::string_view::npos) {
            return failure();
        }
        const auto first_minute = minute_of(times.substr(0, times_dash));
        const auto end_minute = minute_of(times.substr(times_dash + 1));
        // A stretch cannot cross midnight: 22:00-02:00 is refused and has to be written "sex
        // 22:00-24:00; sab 00:00-02:00", which opened_at() joins again.
        if (!first_minute || !end_minute || *end_minute <= *first_minute) {
            return failure();
        }
        // A range such as "sex-seg" wraps over the weekend.
        for (int day = *first_day;; day = (day + 1) % kDaysPerWeek) {
            hours.days_[static_cast<std::size_t>(day)].push_back({*first_minute, *end_minute});
            // Tested after the push, so a single day is stored once and "sex-seg" fills days 5, 6,
            // 0 and 1.
            if (day == *last_day) {
                break;
            }
        }
        any = true;
    }
    // Text holding just blanks and semicolons gets here; accepting it would give hours that never
    // open.
    if (!any) {
        return Error{
            "opening hours are empty; give DAYS HH:MM-HH:MM, such as \"seg-sex "
            "07:00-19:00\""};
    }
    return hours;
}

bool OpeningHours::open_at(std::int64_t second) const {
    return opened_at(second).has_value();
}

// Finds the stretch holding the moment, then steps to the second before midnight for as long as
// stretches begin at 00:00. With "sex 22:00-24:00; sab 00:00-02:00", Saturday 01:00 leads to
// Saturday 00:00, then Friday 23:59:59, and the answer is Friday 22:00.
std::optional<std::int64_t> OpeningHours::opened_at(std::int64_t second) const {
    if (always_open_) {
        return second - kSecondsPerWeek;
    }
    std::int64_t moment = second;
    std::optional<std::int64_t> began;
    // At most eight rounds, so days that are all open from 00:00 to 24:00 end the walk at the
    // midnight seven days back.
    for (int day = 0; day <= kDaysPerWeek; ++day) {
        std::tm local = local_time(moment);
        const int minute = local.tm_hour * 60 + local.tm_min;
        const Stretch* holding = nullptr;
        for (const Stretch& stretch : days_[static_cast<std::size_t>(local.tm_wday)]) {
            // The end minute is already closed: with 07:00-19:00, 18:59:59 is open and 19:00:00 is
            // not.
            if (minute >= stretch.first_minute && minute < stretch.end_minute &&
                (holding == nullptr || stretch.first_minute < holding->first_minute)) {
                holding = &stretch;
            }
        }
        // In the first round this means closed, and began is still empty; later it means the run
        // started at the midnight found before.
        if (holding == nullptr) {
            return began;
        }
        local.tm_hour = holding->first_minute / 60;
        local.tm_min = holding->first_minute % 60;
        local.tm_sec = 0;
        // Daylight saving may have changed since the opening, so mktime() works it out for that
        // time instead of reusing the moment's flag.
        local.tm_isdst = -1;
        began = static_cast<std::int64_t>(std::mktime(&local));
        if (holding->first_minute != 0) {
            return began;
        }
        // Opened at midnight: perhaps open since the evening before.
        moment = *began - 1;
    }
    return began;
}

}  // namespace vorlane::service
