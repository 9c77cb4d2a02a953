#pragma once

#include <string>

#include "command_call.hpp"

namespace vorlane::win32 {

// Hands an address to the user's default program with ShellExecuteW. Only
// called for addresses the dispatcher has found inside the opener's scope, and
// only for the web's and mail's schemes, so no address can start a local
// program or open a file.
void open_with_default_handler(const std::string& url, Completion done);

}  // namespace vorlane::win32
