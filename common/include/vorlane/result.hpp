#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace vorlane {

// The core never throws: every fallible operation returns a Result, and the
// platform layer turns the error text into whatever its caller expects (a
// rejected promise for the page, one line on standard error at start-up).
// A failure is always written `return Error{"why"};`: an Error converts to a
// Result of any type.
struct Error {
    std::string message;
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<T>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<T>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<T>(std::move(state_));
    }
    // Moves the value out; what TRY yields.
    T release_value() {
        assert(ok());
        return std::get<T>(std::move(state_));
    }
    const Error& error() const {
        assert(!ok());
        return std::get<Error>(state_);
    }

  private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error)
        : error_(std::move(error)), failed_(true) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(failed_);
        return error_;
    }
    void release_value() const { assert(ok()); }

  private:
    Error error_;
    bool failed_ = false;
};

}  // namespace vorlane

// Evaluates a Result-returning expression; on failure returns its Error from
// the enclosing function (which must return a Result too), otherwise yields
// the value, in the manner of Ladybird's TRY:
//     auto text = TRY(read_text(path));
//     TRY(store.save(user, password));
// A statement expression, an extension GCC and Clang (and MinGW's GCC) share;
// __extension__ keeps -Wpedantic quiet about it.
#define TRY(expression)                                                                    \
    __extension__({                                                                        \
        auto&& vorlane_try_result = (expression);                                          \
        if (!vorlane_try_result.ok()) return ::vorlane::Error{vorlane_try_result.error()}; \
        vorlane_try_result.release_value();                                                \
    })
