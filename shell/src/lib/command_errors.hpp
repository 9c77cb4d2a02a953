#pragma once

#include <string>
#include <string_view>

#include "vorlane/result.hpp"

namespace vorlane {

// The refusals a page can receive, worded in one place.

// "Command <name> not found": an application command nobody answers.
Error command_not_found(std::string_view name);

// "Command <name> not allowed by ACL": a built-in operation outside the grant,
// or any call from a caller that is not the own-origin main frame of `main`.
Error command_not_allowed(std::string_view name);

// "invalid args `<argument>` for command `<command>`: <cause>", the cause as
// the JSON reader gave it.
Error invalid_argument(std::string_view argument, std::string_view command, std::string_view cause);

// A URL the opener refuses because no scope pattern matches it.
Error url_not_in_scope(std::string_view url);

// The text the page's promise is rejected with. Every rejection, whatever its
// source (dispatcher, command handler, credential store, platform), passes
// through here on its way to the page.
std::string rejection_text(const Error& error);

}  // namespace vorlane
