/*
 * Cuts paths at '/' and returns new strings that don't refer to the caller's text; extension
 * builds on base_name, so it ignores trailing separators too.
 */
#include "path_text.hpp"

#include <algorithm>
#include <vector>

namespace vorlane::path_text {

bool is_absolute(std::string_view path) {
    return path.starts_with('/');
}

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // The bound is inclusive because start equals the size after a trailing '/'; that pass sees an
    // empty segment, which is dropped.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "..") {
            // A kept ".." can't be cancelled by the next one, so "../.." stays whole, while "/.."
            // becomes "/".
            if (!segments.empty() && segments.back() != "..") {
                segments.pop_back();
            } else if (!absolute) {
                segments.push_back(segment);
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) result += '/';
        result += segments[i];
    }
    return result.empty() ? "." : result;
}

std::string base_name(std::string_view path, std::string_view suffix) {
    if (path.empty()) return ".";
    const std::size_t last = path.find_last_not_of('/');
    if (last == std::string_view::npos) return "/";
    const std::size_t separator = path.rfind('/', last);
    const std::size_t first = separator == std::string_view::npos ? 0 : separator + 1;
    // For "a/b//", last is 2 and separator is 1, so this takes one character, "b".
    std::string base(path.substr(first, last + 1 - first));
    if (!suffix.empty() && base.size() > suffix.size() && base.ends_with(suffix)) {
        base.erase(base.size() - suffix.size());
    }
    return base;
}

std::optional<std::string> extension(std::string_view path) {
    const std::string base = base_name(path);
    const std::size_t dot = base.rfind('.');
    // A trailing dot gives an empty extension, not none: in "a." the dot is at 1 and substr(2) is
    // empty.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return base.substr(dot + 1);
}

}  // namespace vorlane::path_text
