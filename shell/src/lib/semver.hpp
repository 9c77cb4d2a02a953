#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vorlane/result.hpp"

namespace vorlane {

// A semantic version (semver.org 2.0.0): MAJOR.MINOR.PATCH with optional
// pre-release and build metadata, kept as the text after "-" and "+".
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    bool operator==(const SemanticVersion&) const = default;
};

// Reads `text` strictly: no leading zeros in numeric parts, no empty
// identifiers, nothing before or after. The error says what is wrong.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

std::string to_string(const SemanticVersion& version);

}  // namespace vorlane
