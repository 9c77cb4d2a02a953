#pragma once

#include <WebView2.h>

#include <atomic>
#include <string>

#include "com_ptr.hpp"

namespace vorlane::win32 {

// The options the WebView2 environment is created with: the browser
// arguments and the runtime version this build was written against. The SDK's
// own implementation of this interface needs WRL, which mingw-w64 lacks, so the
// program carries this small one.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
  public:
    static ComPtr<ICoreWebView2EnvironmentOptions> create(std::wstring browser_arguments,
                                                          std::wstring target_version);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

  private:
    EnvironmentOptions(std::wstring browser_arguments, std::wstring target_version)
        : browser_arguments_(std::move(browser_arguments)),
          target_version_(std::move(target_version)) {}
    ~EnvironmentOptions() = default;

    std::atomic<ULONG> references_{1};
    std::wstring browser_arguments_;
    std::wstring language_;
    std::wstring target_version_;
    BOOL single_sign_on_ = FALSE;
};

// A copy of `text` in memory from CoTaskMemAlloc, as COM getters hand out text.
LPWSTR co_text(const std::wstring& text);

}  // namespace vorlane::win32
