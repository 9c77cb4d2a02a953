/*
 * Assembles the URL opener's page scripts into a plugin and collects plugins and the command
 * handler, each call returning the builder for chaining.
 */
#include "app_builder.hpp"

#include <utility>

#include "page_scripts.hpp"

namespace vorlane {

Plugin url_opener_plugin(bool intercept_links) {
    Plugin plugin{.name = "opener", .page_scripts = {}};
    plugin.page_scripts.push_back({"opener-api", page_scripts::opener_api()});
    if (intercept_links) {
        plugin.page_scripts.push_back(
            {"opener-link-interception", page_scripts::link_interception()});
    }
    return plugin;
}

AppBuilder& AppBuilder::add_plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::set_command_handler(std::unique_ptr<CommandHandler> handler) {
    // Setting a handler again destroys the earlier one, invalidating pointers from
    // command_handler().
    command_handler_ = std::move(handler);
    return *this;
}

}  // namespace vorlane
