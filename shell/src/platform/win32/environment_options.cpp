/*
 * Serves WebView2's environment options as a small reference-counted COM object holding three
 * texts and one flag. The text getters go through give_text and co_text, so the caller receives a
 * CoTaskMemAlloc copy that it must free with CoTaskMemFree, while the setters copy the given text
 * into the object's own strings.
 */
#include "environment_options.hpp"

#include <objbase.h>

#include <cstring>
#include <utility>

namespace vorlane::win32 {

LPWSTR co_text(const std::wstring& text) {
    // One extra character covers the terminating zero: with the two-byte wchar_t of Windows, "abc"
    // takes (3 + 1) * 2 = 8 bytes. Empty text still allocates its terminator, so a null result
    // means only that memory ran out.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
    return copy;
}

namespace {

HRESULT give_text(const std::wstring& text, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = co_text(text);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> EnvironmentOptions::create(std::wstring browser_arguments,
                                                                   std::wstring target_version) {
    // The reference count starts at 1, and that first reference belongs to the creator, so it is
    // adopted; retaining it would add a second one that nobody releases.
    return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
        new EnvironmentOptions(std::move(browser_arguments), std::move(target_version)));
}

HRESULT STDMETHODCALLTYPE EnvironmentOptions::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions) || IsEqualIID(iid, IID_IUnknown)) {
        *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        // The pointer handed out is a reference of its own, which the caller gives back with
        // Release.
        AddRef();
        return S_OK;
    }
    // The later option interfaces are left to the runtime's defaults.
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE EnvironmentOptions::Release() {
    // The count is kept in a local because the object, and references_ with it, is gone after the
    // delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) {
    return give_text(browser_arguments_, value);
}
HRESULT STDMETHODCALLTYPE EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
    // A null pointer can't be assigned to a std::wstring, so it is stored as empty text.
    browser_arguments_ = value != nullptr ? value : L"";
    return S_OK;
}
HRESULT STDMETHODCALLTYPE EnvironmentOptions::get_Language(LPWSTR* value) {
    return give_text(language_, value);
}
HRESULT STDMETHODCALLTYPE EnvironmentOptions::put_Language(LPCWSTR value) {
    language_ = value != nullptr ? value : L"";
    return S_OK;
}
HRESULT STDMETHODCALLTYPE EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
    return give_text(target_version_, value);
}
HRESULT STDMETHODCALLTYPE EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
    target_version_ = value != nullptr ? value : L"";
    return S_OK;
}
HRESULT STDMETHODCALLTYPE
EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE
EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
    single_sign_on_ = allow;
    return S_OK;
}

}  // namespace vorlane::win32
