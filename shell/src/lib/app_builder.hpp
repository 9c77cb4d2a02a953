#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command_handler.hpp"
#include "page_script.hpp"

namespace vorlane {

// A plugin registered with the builder: its name and the scripts it adds to
// every page of the window, in order. The operations a plugin provides are
// carried out by the platform's BuiltinOperations under the plugin's name as
// the group ("opener:open_url").
struct Plugin {
    std::string name;
    std::vector<PageScript> page_scripts;
};

// The URL opener: its page API object (`window.__VORLANE__.opener`) and, when
// link interception is on, the script that hands clicks on outside links to
// the opener instead of navigating the panel away.
Plugin url_opener_plugin(bool intercept_links);

// Collects what the start-up routine registers before the application runs:
// the plugins, in registration order, and the one command handler.
class AppBuilder {
  public:
    AppBuilder() = default;
    AppBuilder(AppBuilder&&) noexcept = default;
    AppBuilder& operator=(AppBuilder&&) noexcept = default;
    AppBuilder(const AppBuilder&) = delete;
    AppBuilder& operator=(const AppBuilder&) = delete;

    AppBuilder& add_plugin(Plugin plugin);
    AppBuilder& set_command_handler(std::unique_ptr<CommandHandler> handler);

    const std::vector<Plugin>& plugins() const { return plugins_; }

    // The registered handler, or null when none was set. The builder keeps
    // ownership.
    CommandHandler* command_handler() const { return command_handler_.get(); }

  private:
    std::vector<Plugin> plugins_;
    std::unique_ptr<CommandHandler> command_handler_;
};

}  // namespace vorlane
