/*
 * Creates the platform, registers the plugin and command handler, and hands both to the start-up,
 * whose status becomes the exit status.
 */
#include "run_shell.hpp"

#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "command_handler.hpp"
#include "startup.hpp"
#include "win32_platform.hpp"

namespace vorlane::win32 {

int run_shell() {
    auto created = Win32Platform::create();
    if (!created) {
        std::cerr << "Failed to setup app: " << created.error().message << '\n';
        return kExitFatal;
    }
    std::unique_ptr<Win32Platform> platform = std::move(created).value();

    AppBuilder builder;
    builder.add_plugin(url_opener_plugin(/*intercept_links=*/true));
    // Needs the platform's credential store, so the platform has to exist before the builder is
    // filled.
    builder.set_command_handler(std::make_unique<CommandHandler>(platform->credential_store()));

    const int status = run_startup(
        std::move(builder),
        [](const std::vector<Plugin>& plugins) { return build_context(plugins); }, *platform,
        std::cerr);
    // The platform is torn down only after run_startup(), which works on it by reference.
    platform.reset();
    return status;
}

}  // namespace vorlane::win32
