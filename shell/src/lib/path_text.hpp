#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text rules of the page's path commands. They work on the text alone,
// with '/' as the only separator, and never touch the file system.
namespace vorlane::path_text {

// True for a path that starts at the root.
bool is_absolute(std::string_view path);

// "." dropped, ".." removes the segment before it (and is kept at the start
// of a relative path), repeated separators folded. An empty result is ".".
std::string normalize(std::string_view path);

// The last segment, trailing separators ignored: "/" for the root alone and
// "." for an empty path. A non-empty `suffix` is cut off the end unless it is
// the whole name.
std::string base_name(std::string_view path, std::string_view suffix = {});

// What follows the last dot of the base name; none when there is no dot or
// the name only starts with one (".profile").
std::optional<std::string> extension(std::string_view path);

}  // namespace vorlane::path_text
