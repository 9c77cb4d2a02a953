#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "vorlane/result.hpp"

namespace vorlane {

// What a command answers: a JSON value, or nothing (undefined in the page).
using Reply = std::optional<nlohmann::json>;
using CommandResult = Result<Reply>;

// Called exactly once, on the event-loop thread, with the reply or the
// rejection text for the page.
using Completion = std::function<void(CommandResult)>;

// The three ways an operation ends: with nothing, with a value, or refused
// with the text the page's promise is rejected with.
inline CommandResult nothing() {
    return Reply{};
}
inline CommandResult reply(nlohmann::json value) {
    return Reply{std::move(value)};
}
inline CommandResult refuse(std::string text) {
    return Error{std::move(text)};
}

// Who is calling. The platform fills this from the real message source; the
// dispatcher only grants built-in operations when both flags hold.
struct CallOrigin {
    std::string window_label;  // "main" for the panel window
    bool is_main_frame = false;
    bool is_own_origin = false;  // the page was served by the shell itself
};

}  // namespace vorlane
