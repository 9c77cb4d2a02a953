#pragma once

#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace vorlane::win32 {

// UTF-8 (the core's text) to UTF-16 (Windows' text) and back. Invalid
// sequences become U+FFFD rather than failing.
inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

// Text the web view hands out with CoTaskMemAlloc, freed here.
inline std::string take_co_text(LPWSTR text) {
    if (text == nullptr) return {};
    std::string utf8 = narrow(text);
    CoTaskMemFree(text);
    return utf8;
}

// The system's message for an error code, without the trailing line break.
inline std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    char code_text[32];
    snprintf(code_text, sizeof code_text, "0x%08lX", static_cast<unsigned long>(code));
    return text.empty() ? std::string("error ") + code_text : narrow(text) + " (" + code_text + ")";
}

}  // namespace vorlane::win32
