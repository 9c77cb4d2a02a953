/*
 * Reads a semantic version from text and writes one back. Parsing peels the text from its end: the
 * build metadata after the first "+", then the pre-release after the first "-" of what remains,
 * and last the three numbers between the dots. The helpers say which part is at fault, and
 * parse_semantic_version puts the whole input in front of their message. Bad input comes back as
 * an Error, and the first fault found ends the parse.
 */
#include "semver.hpp"

#include <algorithm>
#include <charconv>

namespace vorlane {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    // all_of holds for an empty range, so the test for emptiness is what keeps "" from passing as
    // a number.
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    if (!all_digits(part)) {
        return Error{std::string(what) + " is not a number"};
    }
    if (part.size() > 1 && part.front() == '0') {
        return Error{std::string(what) + " has a leading zero"};
    }
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    // Only digits get this far, so what can still fail is the range: 18446744073709551615 fits,
    // 18446744073709551616 does not.
    if (error != std::errc() || end != part.data() + part.size()) {
        return Error{std::string(what) + " is too large"};
    }
    return number;
}

// Dot-separated identifiers; numeric ones must not have leading zeros when
// `numeric_rules` holds (pre-release), build metadata allows them.
Result<void> check_identifiers(std::string_view text, bool numeric_rules, std::string_view what) {
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view identifier = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty text, a doubled dot and a trailing dot are all caught here. For "a." the second
        // round starts at 2, the text's size, where substr still answers an empty view.
        if (identifier.empty()) {
            return Error{std::string(what) + " has an empty identifier"};
        }
        if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
            return Error{std::string(what) + " has an invalid character"};
        }
        if (numeric_rules && all_digits(identifier) && identifier.size() > 1 &&
            identifier.front() == '0') {
            return Error{std::string(what) + " has a numeric identifier with a leading zero"};
        }
        if (dot == std::string_view::npos) {
            return {};
        }
        start = dot + 1;
    }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    auto fail = [text](const std::string& why) {
        return Error{"invalid semantic version \"" + std::string(text) + "\": " + why};
    };

    SemanticVersion version;
    std::string_view core = text;
    // Build metadata has to be cut off first because it may hold a "-": in "1.2.3+a-b", looking
    // for the dash first would take "b" for a pre-release.
    if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (auto checked = check_identifiers(version.build, false, "build metadata"); !checked) {
            return fail(checked.error().message);
        }
    }
    if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (auto checked = check_identifiers(version.pre_release, true, "pre-release"); !checked) {
            return fail(checked.error().message);
        }
    }

    std::size_t first_dot = core.find('.');
    // Without a first dot the second counts as missing too, so one test covers both "1" and "1.2".
    std::size_t second_dot =
        first_dot == std::string_view::npos ? first_dot : core.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) {
        return fail("expected MAJOR.MINOR.PATCH");
    }
    auto major = parse_number(core.substr(0, first_dot), "major version");
    auto minor =
        parse_number(core.substr(first_dot + 1, second_dot - first_dot - 1), "minor version");
    auto patch = parse_number(core.substr(second_dot + 1), "patch version");
    // All three are parsed before any is checked; the leftmost bad one is reported.
    for (const auto* part : {&major, &minor, &patch}) {
        if (!*part) {
            return fail(part->error().message);
        }
    }
    version.major = major.value();
    version.minor = minor.value();
    version.patch = patch.value();
    return version;
}

std::string to_string(const SemanticVersion& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre_release.empty()) {
        text += "-" + version.pre_release;
    }
    if (!version.build.empty()) {
        text += "+" + version.build;
    }
    return text;
}

}  // namespace vorlane
