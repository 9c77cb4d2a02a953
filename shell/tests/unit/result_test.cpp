/*
 * Exercises the TRY macro through small functions that return Result. A failure inside TRY leaves
 * the calling function at once with the same error, and a success lets it carry on with the value.
 */
#include "vorlane/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vorlane {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return Error{std::string("not a digit: ") + c};
    return c - '0';
}

Result<void> check_even(int value) {
    if (value % 2 != 0) return Error{"odd"};
    return {};
}

// Adds two digits, giving up at the first failure: TRY both yields values
// and passes failures on, from a Result<T> and from a Result<void>.
Result<int> even_sum(char a, char b) {
    // TRY is used as an expression here, yet it can return from even_sum, so b is not parsed when
    // a fails.
    int first = TRY(parse_digit(a));
    int second = TRY(parse_digit(b));
    TRY(check_even(first + second));
    return first + second;
}

TEST(Try, YieldsValuesAndReturnsTheFirstError) {
    struct Case {
        char a, b;
        bool ok;
        std::string output;
    };
    // The last row parses both digits, and the failure comes from the sum: 2 + 3 = 5 is odd.
    const Case cases[] = {
        {'2', '4', true, "6"},
        {'x', '4', false, "not a digit: x"},
        {'2', 'y', false, "not a digit: y"},
        {'2', '3', false, "odd"},
    };
    for (const auto& c : cases) {
        auto sum = even_sum(c.a, c.b);
        ASSERT_EQ(sum.ok(), c.ok) << c.a << c.b;
        EXPECT_EQ(sum.ok() ? std::to_string(sum.value()) : sum.error().message, c.output);
    }
}

// A unique_ptr cannot be copied, so this compiles only if TRY moves the value out of the Result.
TEST(Try, MovesAMoveOnlyValueOut) {
    auto make = []() -> Result<std::unique_ptr<int>> { return std::make_unique<int>(7); };
    auto use = [&]() -> Result<int> {
        std::unique_ptr<int> owned = TRY(make());
        return *owned;
    };
    EXPECT_EQ(use().value(), 7);
}

}  // namespace
}  // namespace vorlane
