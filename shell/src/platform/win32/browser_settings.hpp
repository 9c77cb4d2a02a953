#pragma once

#include <string>

#include "app_config.hpp"

namespace vorlane::win32 {

// The browser arguments the WebView2 runtime starts with. The first switch is
// always there; autoplay without a gesture is added because the panel's chime
// and speech start from timers. A window setting of extra browser arguments
// replaces both.
inline std::string browser_arguments(const WindowConfig& window) {
    if (window.additional_browser_args) return *window.additional_browser_args;
    return "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"
           " --autoplay-policy=no-user-gesture-required";
}

// The web view's persistent profile: the user's local application-data folder
// joined with the application identifier, unless the window names a folder.
inline std::wstring user_data_folder(const std::wstring& local_app_data,
                                     const std::wstring& identifier) {
    std::wstring folder = local_app_data;
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder + identifier;
}

}  // namespace vorlane::win32
