#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app_builder.hpp"
#include "app_context.hpp"
#include "platform.hpp"
#include "vorlane/result.hpp"

namespace vorlane {

inline constexpr int kExitFatal = 101;

// The thread that builds the application context. The context is built on a
// thread of its own with a generous stack, eight times the main thread's.
struct StartupThreadSettings {
    // Linux keeps at most 15 bytes of a thread's name.
    std::string name = "vorlane-context";
    std::size_t stack_size = std::size_t{8} * 1024 * 1024;  // 8,388,608 bytes, set explicitly
};

// Builds the context from the plugins registered with the builder. Runs on
// the start-up thread; the plugins are a copy, so it shares nothing.
using ContextFactory = std::function<Result<AppContext>(const std::vector<Plugin>& plugins)>;

// Start-up after the builder is filled: builds the context on the start-up
// thread, waits for it with no time limit, then runs the platform. Returns the
// process exit status: 0 after a normal end, kExitFatal after a fatal stop, for
// which exactly one line was written to `err`.
int run_startup(AppBuilder builder, const ContextFactory& make_context, Platform& platform,
                std::ostream& err, const StartupThreadSettings& thread = {});

// Builds `make_context(plugins)` on a thread created with `thread`'s name and
// stack size and joins it. Fails with the system's error text when the thread
// cannot be created; the context's own failure comes back as the inner Result.
Result<Result<AppContext>> build_context_on_thread(const ContextFactory& make_context,
                                                   std::vector<Plugin> plugins,
                                                   const StartupThreadSettings& thread);

}  // namespace vorlane
