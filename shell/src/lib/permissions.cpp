#include "permissions.hpp"

#include <algorithm>
#include <array>

namespace vorlane {
namespace {

// The built-in operations granted to window `main`, by group, 90 in all. One
// name per operation, "group:operation"; the platform's BuiltinOperations
// answers exactly these names.
constexpr std::array<std::string_view, 26> kWindowOperations = {
    "window:title",
    "window:theme",
    "window:scale_factor",
    "window:inner_position",
    "window:outer_position",
    "window:inner_size",
    "window:outer_size",
    "window:cursor_position",
    "window:is_always_on_top",
    "window:is_closable",
    "window:is_decorated",
    "window:is_enabled",
    "window:is_focused",
    "window:is_fullscreen",
    "window:is_maximizable",
    "window:is_maximized",
    "window:is_minimizable",
    "window:is_minimized",
    "window:is_resizable",
    "window:is_visible",
    "window:available_monitors",
    "window:current_monitor",
    "window:primary_monitor",
    "window:monitor_from_point",
    "window:get_all_windows",
    "window:internal_toggle_maximize",
};

constexpr std::array<std::string_view, 4> kWebviewOperations = {
    "webview:get_all_webviews",
    "webview:webview_position",
    "webview:webview_size",
    "webview:internal_toggle_devtools",
};

constexpr std::array<std::string_view, 7> kAppOperations = {
    "app:name",          "app:version",           "app:identifier",      "app:package_kind",
    "app:shell_version", "app:register_listener", "app:remove_listener",
};

constexpr std::array<std::string_view, 4> kEventOperations = {
    "event:emit",
    "event:emit_to",
    "event:listen",
    "event:unlisten",
};

constexpr std::array<std::string_view, 5> kImageOperations = {
    "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
};

constexpr std::array<std::string_view, 8> kPathOperations = {
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join",
    "path:dirname",           "path:extname", "path:basename",  "path:is_absolute",
};

constexpr std::array<std::string_view, 1> kResourceOperations = {
    "resources:close",
};

constexpr std::array<std::string_view, 22> kMenuOperations = {
    "menu:new",
    "menu:create_default",
    "menu:append",
    "menu:prepend",
    "menu:insert",
    "menu:remove",
    "menu:remove_at",
    "menu:items",
    "menu:get",
    "menu:popup",
    "menu:set_as_app_menu",
    "menu:set_as_window_menu",
    "menu:text",
    "menu:set_text",
    "menu:is_enabled",
    "menu:set_enabled",
    "menu:set_accelerator",
    "menu:is_checked",
    "menu:set_checked",
    "menu:set_icon",
    // These two only act on macOS; they are granted all the same.
    "menu:set_as_macos_window_menu",
    "menu:set_as_macos_help_menu",
};

constexpr std::array<std::string_view, 11> kTrayOperations = {
    "tray:new",
    "tray:get_by_id",
    "tray:remove_by_id",
    "tray:set_icon",
    "tray:set_menu",
    "tray:set_tooltip",
    "tray:set_title",
    "tray:set_visible",
    "tray:set_temp_dir_path",
    "tray:set_show_menu_on_left_click",
    "tray:set_icon_as_template",
};

// "opener:open_path" exists in the page API but is deliberately not granted.
constexpr std::array<std::string_view, 2> kOpenerOperations = {
    "opener:open_url",
    "opener:reveal_item_in_dir",
};

constexpr std::array<OperationGroup, 10> kGrantedGroups = {{
    {"window", kWindowOperations},
    {"webview", kWebviewOperations},
    {"app", kAppOperations},
    {"event", kEventOperations},
    {"image", kImageOperations},
    {"path", kPathOperations},
    {"resources", kResourceOperations},
    {"menu", kMenuOperations},
    {"tray", kTrayOperations},
    {"opener", kOpenerOperations},
}};

// Operations of the shell's own page scripts rather than of the page: the
// speech shim asks the native engine for audio because the web view's own
// speech has no Brazilian-Portuguese voice, and the shell plays that audio and
// the page's own sound files itself rather than through the web view's media
// player. They are kept apart from the grant
// above so that the grant stays exactly the product's permission data, but
// they are subject to the same caller checks.
constexpr std::array<std::string_view, 6> kShellInternalOperations = {
    "speech:synthesize", "sound:play", "sound:wait", "sound:stop", "sound:pause", "sound:resume",
};

bool contains(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Permissions Permissions::fixed() {
    return Permissions(kGrantedGroups, kShellInternalOperations,
                       {"mailto:*", "tel:*", "http://*", "https://*"});
}

Permissions::Permissions(std::span<const OperationGroup> granted,
                         std::span<const std::string_view> shell_internal,
                         std::vector<std::string> opener_scope)
    : granted_(granted), internal_(shell_internal), opener_scope_(std::move(opener_scope)) {}

bool Permissions::is_trusted(const CallOrigin& origin) {
    return origin.window_label == "main" && origin.is_main_frame && origin.is_own_origin;
}

bool Permissions::allows(const CallOrigin& origin, std::string_view name) const {
    if (!is_trusted(origin)) {
        return false;
    }
    if (contains(internal_, name)) {
        return true;
    }
    return std::any_of(granted_.begin(), granted_.end(), [name](const OperationGroup& group) {
        return contains(group.operations, name);
    });
}

bool Permissions::url_in_opener_scope(std::string_view url) const {
    return std::any_of(opener_scope_.begin(), opener_scope_.end(),
                       [url](const std::string& pattern) { return glob_match(pattern, url); });
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: on a mismatch after a "*",
    // let that star swallow one more character and try again.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace vorlane
