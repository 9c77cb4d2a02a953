// The shell for the soak run: it starts exactly like the product (same
// builder, plugins, command handler, platform and embedded panel page) and
// adds one page script, read from the file named by VORLANE_SOAK_PAGE_SCRIPT,
// ahead of every other script of the page. The soak run uses it to make the
// page live a whole day in minutes (its clock and timers run faster) and to
// report the page's state to the run. Built only as the bench executable
// `vorlane-soak`; the product reads no environment variable and takes no
// script from outside.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "command_handler.hpp"
#include "startup.hpp"

namespace {

// The script's text, or an empty text when no file is named. A named file
// that cannot be read stops the run: a soak without its clock would measure
// something else than it says.
bool read_soak_script(std::string& text) {
    const char* path = std::getenv("VORLANE_SOAK_PAGE_SCRIPT");
    if (path == nullptr || *path == '\0') return true;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "vorlane-soak: cannot read " << path << "\n";
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main() {
    // The page script keeps a view of this text for the whole run.
    static std::string soak_script;
    if (!read_soak_script(soak_script)) return vorlane::kExitFatal;

    std::unique_ptr<vorlane::Platform> platform = vorlane::create_platform();

    vorlane::AppBuilder builder;
    builder.add_plugin(vorlane::url_opener_plugin(/*intercept_links=*/true));
    builder.set_command_handler(
        std::make_unique<vorlane::CommandHandler>(platform->credential_store()));

    int status = vorlane::run_startup(
        std::move(builder),
        [](const std::vector<vorlane::Plugin>& plugins) {
            auto context = vorlane::build_context(plugins);
            if (context && !soak_script.empty()) {
                auto& scripts = context.value().page_scripts;
                scripts.insert(scripts.begin(), {"soak-clock", soak_script});
            }
            return context;
        },
        *platform, std::cerr);
    platform.reset();
    return status;
}
