/*
 * Builds the clock the caller reads: the system's, or one that rereads a file of seconds at each
 * call and falls back to the last value it could read.
 */
#include "test_clock.hpp"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace vorlane::service {

namespace {

std::optional<std::int64_t> seconds_in(const std::string& path) {
    std::ifstream file(path);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The number must fill the whole trimmed text: 120 and a newline give 120, while 12x or an
    // empty file gives nothing.
    if (!file || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return seconds;
}

}  // namespace

Result<WallClock> panel_clock() {
    const char* path = std::getenv(kTestClockVariable);
    if (path == nullptr || *path == '\0') {
        return WallClock(&std::chrono::system_clock::now);
    }
    const std::string file(path);
    const auto first = seconds_in(file);
    if (!first) {
        return Error{std::string(kTestClockVariable) + ": cannot read seconds from " + file};
    }
    // A file caught half-written reads as the last good time.
    auto last = std::make_shared<std::atomic<std::int64_t>>(*first);
    // Copies of the clock share one last value through the pointer, and it is atomic so that calls
    // from several threads do not race on it.
    return WallClock([file, last] {
        if (const auto now = seconds_in(file)) {
            last->store(*now);
        }
        return std::chrono::system_clock::time_point(std::chrono::seconds(last->load()));
    });
}

}  // namespace vorlane::service
