#pragma once

// A clinic's opening hours, written as IT writes them on the command line:
// "seg-sex 07:00-19:00", or several stretches separated by ";" such as
// "seg-sex 07:00-19:00; sáb 08:00-12:00". Days are the Portuguese
// abbreviations dom, seg, ter, qua, qui, sex and sáb (also "sab"). Times are
// local, whole minutes; an end of 24:00 runs to midnight. A panel is only
// expected to answer inside these hours: outside them its TV sleeps.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/result.hpp"

namespace vorlane::service {

class OpeningHours {
  public:
    // Open at every moment: what an account without hours gets.
    OpeningHours() = default;

    // Fails with a message naming what could not be read.
    static Result<OpeningHours> parse(std::string_view text);

    bool always_open() const { return always_open_; }
    // Whether the local time at `second` (seconds since the epoch) falls
    // inside a stretch.
    bool open_at(std::int64_t second) const;
    // The moment the stretch holding `second` began, following stretches
    // that run on from the day before; nothing when closed at `second`.
    // Always open, or open for a whole week without a break, answers a week
    // before.
    std::optional<std::int64_t> opened_at(std::int64_t second) const;

  private:
    struct Stretch {
        int first_minute = 0;
        int end_minute = 0;  // exclusive; 1440 runs to midnight
    };
    // Indexed by day of the week, 0 for Sunday as in struct tm.
    std::array<std::vector<Stretch>, 7> days_;
    bool always_open_ = true;
};

}  // namespace vorlane::service
