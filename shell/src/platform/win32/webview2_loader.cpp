/*
 * Finds the program's own folder, loads the WebView2 loader DLL from it and looks up the one entry
 * point the shell needs; the object returned owns the module until it is destroyed.
 */
#include "webview2_loader.hpp"

#include <vector>

#include "wide_text.hpp"

namespace vorlane::win32 {

std::wstring executable_folder() {
    std::vector<wchar_t> path(MAX_PATH);
    while (true) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer size means the path was cut off: a full 260-character
        // buffer is doubled to 520 and the call made again.
        if (length < path.size()) {
            std::wstring full(path.data(), length);
            return full.substr(0, full.find_last_of(L"\\/") + 1);
        }
        path.resize(path.size() * 2);
    }
}

Result<std::unique_ptr<WebView2Loader>> WebView2Loader::load() {
    // Only the copy shipped beside the program, never one found on the PATH.
    const std::wstring path = executable_folder() + L"WebView2Loader.dll";
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        return Error{"could not load " + narrow(path) + ": " + system_message(GetLastError())};
    }
    auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) {
        // Read before FreeLibrary, which may overwrite the thread's last error.
        const DWORD error = GetLastError();
        FreeLibrary(module);
        return Error{narrow(path) +
                     " has no CreateCoreWebView2EnvironmentWithOptions: " + system_message(error)};
    }
    return std::unique_ptr<WebView2Loader>(new WebView2Loader(module, create));
}

WebView2Loader::~WebView2Loader() {
    // A pointer taken from create_environment() must not be called after this.
    FreeLibrary(module_);
}

}  // namespace vorlane::win32
