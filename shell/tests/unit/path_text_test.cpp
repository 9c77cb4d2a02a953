/*
 * Runs path functions that work on text, with no file or directory created. Tables of inputs and
 * expected outputs go through normalize, base_name and extension, while is_absolute gets plain
 * assertions. The rows share no state, and a failing row prints its input and lets the next ones
 * run.
 */
#include "path_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlane::path_text {
namespace {

struct Case {
    std::string input;
    std::string output;
};

TEST(PathText, NormalizeFoldsDotsAndSeparatorsOnTheTextAlone) {
    // A ".." cancels the segment before it, and what is left over depends on the root. "a/../.."
    // keeps one ".." because a relative path may climb, while "/a/../../b" drops the second one at
    // the root and gives "/b". A path that cancels out completely becomes ".", not an empty
    // string.
    const std::vector<Case> cases = {
        {"", "."},
        {".", "."},
        {"./", "."},
        {"a/./b", "a/b"},
        {"a//b///c", "a/b/c"},
        {"a/b/", "a/b"},
        {"a/b/..", "a"},
        {"a/../..", ".."},
        {"../a/../b", "../b"},
        {"../../a", "../../a"},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/a/../../b", "/b"},
        {"/a/./b/../c/", "/a/c"},
        {"a/..", "."},
        {"...", "..."},
        {"a/.../b", "a/.../b"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(normalize(row.input), row.output) << "input: " << row.input;
    }
}

TEST(PathText, BaseNameIsTheLastSegment) {
    const std::vector<Case> cases = {
        {"", "."},      {"/", "/"},      {"///", "/"},   {"a", "a"}, {"/a/b.txt", "b.txt"},
        {"/a/b/", "b"}, {"a//b//", "b"}, {"a/..", ".."},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(base_name(row.input), row.output) << "input: " << row.input;
    }
}

TEST(PathText, BaseNameCutsAGivenSuffixButNeverTheWholeName) {
    struct SuffixCase {
        std::string path;
        std::string suffix;
        std::string output;
    };
    // The suffix is plain text, not an extension, so cutting "txt" from "b.txt" leaves the dot in
    // "b.".
    const std::vector<SuffixCase> cases = {
        {"/a/b.txt", ".txt", "b"},   {"/a/b.txt", "txt", "b."}, {"/a/b.txt", ".png", "b.txt"},
        {"/a/.txt", ".txt", ".txt"}, {"/a/b.txt", "", "b.txt"}, {"/a/b.tar.gz", ".gz", "b.tar"},
    };
    for (const SuffixCase& row : cases) {
        EXPECT_EQ(base_name(row.path, row.suffix), row.output)
            << "path: " << row.path << ", suffix: " << row.suffix;
    }
}

TEST(PathText, ExtensionFollowsTheLastDotOfTheBaseName) {
    struct ExtensionCase {
        std::string input;
        std::optional<std::string> output;
    };
    // An empty extension and no extension are different answers: "b." ends in a dot and gives "",
    // while "b" gives nullopt. A dot that starts the name, or sits in a directory name, does not
    // count.
    const std::vector<ExtensionCase> cases = {
        {"/a/b.txt", "txt"},      {"b.tar.gz", "gz"},         {"b.", ""},
        {"/a.d/b", std::nullopt}, {".profile", std::nullopt}, {"/a/.profile", std::nullopt},
        {"b", std::nullopt},      {"", std::nullopt},         {"/a/b.txt/", "txt"},
    };
    for (const ExtensionCase& row : cases) {
        EXPECT_EQ(extension(row.input), row.output) << "input: " << row.input;
    }
}

TEST(PathText, AbsoluteMeansFromTheRoot) {
    EXPECT_TRUE(is_absolute("/"));
    EXPECT_TRUE(is_absolute("/a/b"));
    EXPECT_FALSE(is_absolute("a/b"));
    EXPECT_FALSE(is_absolute(""));
    EXPECT_FALSE(is_absolute("./a"));
}

}  // namespace
}  // namespace vorlane::path_text
