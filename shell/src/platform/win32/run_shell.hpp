#pragma once

namespace vorlane::win32 {

// The program's start-up on Windows, as on Linux: registers the URL opener
// (with link interception) and the command handler, builds the context and
// runs the Win32 platform. Returns the process exit status: 0 after the window
// is closed, 101 after a fatal start-up failure, for which one line was
// written to standard error.
int run_shell();

}  // namespace vorlane::win32
