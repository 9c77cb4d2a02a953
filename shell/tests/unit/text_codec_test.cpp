/*
 * Checks the two text helpers to_valid_utf8 and percent_decode by comparing their output with
 * exact expected bytes, the first through a table of named cases and the second through direct
 * calls.
 */
#include "text_codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {
namespace {

struct Utf8Case {
    const char* name;
    // googletest finds this by argument-dependent lookup and prints the case name in failures
    // instead of the raw bytes.
    friend void PrintTo(const Utf8Case& row, std::ostream* out) { *out << row.name; }
    std::string input;
    std::string expected;
};

class ToValidUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(ToValidUtf8, ReplacesEachIllFormedSubsequence) {
    EXPECT_EQ(to_valid_utf8(GetParam().input), GetParam().expected);
}

// The UTF-8 form of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

// The number of replacements matters: E2 82 is a valid start cut short and gives one, while C0 can
// start nothing, so C0 AF gives two.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToValidUtf8,
    testing::Values(Utf8Case{"ascii", "index.html", "index.html"},
                    Utf8Case{"two_byte", "consult\xC3\xB3rio", "consult\xC3\xB3rio"},
                    Utf8Case{"four_byte", "\xF0\x9F\x94\x81", "\xF0\x9F\x94\x81"},
                    Utf8Case{"lone_continuation",
                             "a\x80"
                             "b",
                             "a" + kFffd + "b"},
                    Utf8Case{"latin1_byte", "ol\xE1", "ol" + kFffd},
                    Utf8Case{"overlong", "\xC0\xAF", kFffd + kFffd},
                    Utf8Case{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                    Utf8Case{"truncated_three_byte",
                             "\xE2\x82"
                             "x",
                             kFffd + "x"},
                    Utf8Case{"above_max", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
    EXPECT_EQ(percent_decode("icon%5Fclient.ico"), "icon_client.ico");
    EXPECT_EQ(percent_decode("%2f%2F"), "//");
    EXPECT_EQ(percent_decode("100%"), "100%");
    // Escapes with non-hex digits or too few digits stay as written.
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
}

}  // namespace
}  // namespace vorlane
