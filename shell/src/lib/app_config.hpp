#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semver.hpp"

namespace vorlane {

// Every setting of the shell is fixed when the program is built; nothing here
// is read from a file, the environment or the command line.

struct AppIdentity {
    std::string product_name;
    std::string version_text;  // as written in the configuration
    SemanticVersion version;   // read from version_text when the context is built
    std::string identifier;    // reverse-domain name; also names the web view's data folder
};

// The one window record. Sizes are logical pixels. Settings that only act on
// other operating systems are not modelled; "none" is an empty optional.
struct WindowConfig {
    std::string label;
    std::string page;  // a path inside the asset set
    std::string title;
    double width = 0.0;
    double height = 0.0;
    bool centered = true;
    std::optional<double> x;
    std::optional<double> y;
    bool fullscreen = false;  // borderless on the window's monitor, never an exclusive mode
    bool maximized = false;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;

    // The settings below are part of the fixed configuration and are checked by
    // its tests, but the GTK platform does not act on them: window `main` is
    // always created, and its web view always uses the identifier's folders
    // and WebKitGTK's own defaults for the rest.
    bool create_at_start = true;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool prevent_overflow = false;
    bool transparent = false;
    bool content_protected = false;
    bool shadow = true;
    std::optional<std::string> theme;             // none: follow the system
    std::optional<std::string> background_color;  // none: the platform's default
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
    bool use_https_scheme = false;
    bool devtools = false;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> user_agent;
    std::optional<std::string> proxy_url;
    std::optional<std::string> data_directory;  // none: the identifier's folder applies
    std::optional<std::string> window_classname;
    std::optional<std::string> parent;
    std::optional<bool> background_throttling;  // none: the web view's default
    bool browser_extensions_enabled = false;
    bool javascript_disabled = false;
};

struct BuildConfig {
    std::string page_dir;                // relative to the shell's own directory
    std::optional<std::string> dev_url;  // none: the page always comes from the asset set
};

struct BundleConfig {
    std::vector<std::string> icons;  // installer icons, in order
};

struct SecurityConfig {
    std::optional<std::string> content_security_policy;  // none: files are served unchanged
    bool global_page_api = true;  // the shell's page API objects are added to every page
};

struct AppConfig {
    AppIdentity identity;
    std::vector<WindowConfig> windows;
    // Where the page came from, what an installer would carry and the page's
    // security settings: recorded with the configuration, but the GTK platform
    // does not act on them either.
    BuildConfig build;
    BundleConfig bundle;
    SecurityConfig security;

    // The window with `label`, or null.
    const WindowConfig* window(std::string_view label) const;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
};

// The product's fixed configuration with `version_text` as its version; the
// version is left unparsed (zero) here, build_context() reads it.
AppConfig fixed_app_config(std::string_view version_text);

// The version text the program was built with.
inline constexpr std::string_view kVersionText = "0.1.0";

}  // namespace vorlane
