/*
 * Assembles the start-up context in a local AppContext and returns it only when the version text
 * parses and the icon passes its size check. Either failure ends the build with an Error, so no
 * half-filled context reaches the caller.
 */
#include "app_context.hpp"

namespace vorlane {

Result<AppContext> build_context(const std::vector<Plugin>& plugins,
                                 const ContextSources& sources) {
    AppContext context;
    context.config = fixed_app_config(sources.version_text);
    context.config.identity.version =
        TRY(parse_semantic_version(context.config.identity.version_text));

    context.assets = sources.assets;
    context.window_icon = sources.window_icon;
    // The signs are tested first because a negative side cast to size_t would turn into a huge
    // number. A 32 by 32 icon needs exactly 4096 bytes.
    if (context.window_icon.width <= 0 || context.window_icon.height <= 0 ||
        context.window_icon.rgba.size() !=
            static_cast<std::size_t>(context.window_icon.width) *
                static_cast<std::size_t>(context.window_icon.height) * 4U) {
        return Error{"the default window icon is not a complete RGBA image"};
    }

    context.package = PackageInfo{
        .name = "vorlane",
        .version = context.config.identity.version,
        .authors = "you",
        .description = "Waiting-room call panel for primary-care units",
    };
    context.permissions = Permissions::fixed();
    for (const auto& plugin : plugins) {
        context.page_scripts.insert(context.page_scripts.end(), plugin.page_scripts.begin(),
                                    plugin.page_scripts.end());
    }
    return context;
}

}  // namespace vorlane
