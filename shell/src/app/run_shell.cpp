#include "run_shell.hpp"

#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "command_handler.hpp"
#include "gtk_platform.hpp"
#include "startup.hpp"

namespace vorlane {

int run_shell(const std::function<void(AppContext&)>& adjust) {
    std::unique_ptr<Platform> platform = gtk::GtkPlatform::create();

    AppBuilder builder;
    builder.add_plugin(url_opener_plugin(/*intercept_links=*/true));
    builder.set_command_handler(std::make_unique<CommandHandler>(platform->credential_store()));

    const int status = run_startup(
        std::move(builder),
        [&adjust](const std::vector<Plugin>& plugins) {
            auto context = build_context(plugins);
            if (context && adjust) adjust(context.value());
            return context;
        },
        *platform, std::cerr);
    // The platform (and with it the web view and its helper processes) is gone
    // before the process ends.
    platform.reset();
    return status;
}

}  // namespace vorlane
