#pragma once

#include <string_view>
#include <vector>

#include "app_builder.hpp"
#include "app_config.hpp"
#include "asset_set.hpp"
#include "page_script.hpp"
#include "permissions.hpp"
#include "vorlane/result.hpp"
#include "window_icon.hpp"

namespace vorlane {

// Everything the application needs, built once at start-up and then handed
// whole to the platform; nothing changes it afterwards.
struct AppContext {
    AppConfig config;
    AssetSetView assets;
    WindowIcon window_icon;
    PackageInfo package;
    Permissions permissions = Permissions::fixed();
    // Added at document start to the own-origin main frame, in this order,
    // after the platform's own bridge script.
    std::vector<PageScript> page_scripts;
};

// What the context is made from; the production values are the defaults.
struct ContextSources {
    std::string_view version_text = kVersionText;
    AssetSetView assets = bundled_asset_set();
    WindowIcon window_icon = default_window_icon();
};

// Builds the context: the fixed configuration with its version read as a
// semantic version (an invalid text fails the build), the asset set, the
// window icon, the package information, the permission data, and the page
// scripts of the registered plugins in registration order.
Result<AppContext> build_context(const std::vector<Plugin>& plugins,
                                 const ContextSources& sources = {});

}  // namespace vorlane
