#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "vorlane/result.hpp"

namespace vorlane {

// What a command answers: a JSON value, or nothing (undefined in the page).
using Reply = std::optional<nlohmann::json>;
using CommandResult = Result<Reply>;

// Called exactly once, on the event-loop thread, with the reply or the
// rejection text for the page.
using Completion = std::function<void(CommandResult)>;

// Who is calling. The platform fills this from the real message source; the
// dispatcher only grants built-in operations when both flags hold.
struct CallOrigin {
    std::string window_label;  // "main" for the panel window
    bool is_main_frame = false;
    bool is_own_origin = false;  // the page was served by the shell itself
};

}  // namespace vorlane
