// The production start-up routine lives in its own file so that tests can use
// run_startup() without linking the production platform and asset set.

#include <cstdlib>
#include <iostream>
#include <memory>

#include "command_handler.hpp"
#include "startup.hpp"

namespace vorlane {

void start() {
    std::unique_ptr<Platform> platform = create_platform();

    AppBuilder builder;
    builder.add_plugin(url_opener_plugin(/*intercept_links=*/true));
    builder.set_command_handler(std::make_unique<CommandHandler>(platform->credential_store()));

    int status = run_startup(
        std::move(builder),
        [](const std::vector<Plugin>& plugins) { return build_context(plugins); }, *platform,
        std::cerr);
    // The platform (and with it the web view and its helper processes) is gone
    // before the process ends.
    platform.reset();
    std::cerr.flush();
    std::exit(status);
}

}  // namespace vorlane
