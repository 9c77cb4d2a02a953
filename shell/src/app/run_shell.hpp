#pragma once

#include <functional>

#include "app_context.hpp"

namespace vorlane {

// The program's start-up: registers the URL opener (with link interception)
// and the command handler, builds the context, lets `adjust` change it (the
// test and benchmark shells add page scripts; the product passes nothing) and
// runs the GTK platform. Returns the process exit status: 0 after the window
// is closed, 101 after a fatal start-up failure, for which one line was
// written to standard error.
int run_shell(const std::function<void(AppContext&)>& adjust = {});

}  // namespace vorlane
