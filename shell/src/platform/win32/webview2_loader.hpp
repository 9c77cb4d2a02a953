#pragma once

#include <WebView2.h>
#include <windows.h>

#include <memory>
#include <string>

#include "vorlane/result.hpp"

namespace vorlane::win32 {

// WebView2Loader.dll, found beside vorlane.exe and loaded when the program
// starts rather than linked, so that a missing or broken loader is a start-up
// failure with a message instead of the system's "DLL not found" box.
class WebView2Loader {
  public:
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
        PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

    static Result<std::unique_ptr<WebView2Loader>> load();
    ~WebView2Loader();
    WebView2Loader(const WebView2Loader&) = delete;
    WebView2Loader& operator=(const WebView2Loader&) = delete;

    CreateEnvironment create_environment() const { return create_environment_; }

  private:
    WebView2Loader(HMODULE module, CreateEnvironment create)
        : module_(module), create_environment_(create) {}

    HMODULE module_;
    CreateEnvironment create_environment_;
};

// The folder of the running executable, with a trailing backslash.
std::wstring executable_folder();

}  // namespace vorlane::win32
