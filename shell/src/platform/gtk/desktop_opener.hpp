#pragma once

#include <string>
#include <vector>

#include "command_call.hpp"

namespace vorlane::gtk {

// Hands a URI to the desktop's default handler through GIO; `done` is called
// once GIO has passed it on, or with the reason it could not.
void open_with_default_handler(const std::string& uri, Completion done);

// Shows `paths` in the desktop's file manager, or opens the folder of the
// first one when no file manager answers on the session bus. Every step is
// asynchronous, so a slow or absent file manager never holds the window.
// `paths` must not be empty.
void reveal_in_file_manager(const std::vector<std::string>& paths, Completion done);

}  // namespace vorlane::gtk
