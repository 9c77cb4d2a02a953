#include "shell_opener.hpp"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdint>

#include "wide_text.hpp"

namespace vorlane::win32 {
namespace {

bool has_openable_scheme(const std::string& url) {
    for (const char* scheme : {"https://", "http://", "mailto:"}) {
        if (url.rfind(scheme, 0) == 0) return true;
    }
    return false;
}

}  // namespace

void open_with_default_handler(const std::string& url, Completion done) {
    if (!has_openable_scheme(url)) {
        done(refuse("only http, https and mailto addresses are opened"));
        return;
    }
    const std::wstring wide = widen(url);
    // ShellExecuteW answers a value above 32 on success (a documented quirk
    // of its 16-bit ancestry).
    const auto answer = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (answer <= 32) {
        done(refuse("failed to open " + url + ": " + system_message(GetLastError())));
        return;
    }
    done(nothing());
}

}  // namespace vorlane::win32
