// vorlane_credential_probe: the Windows shell's Credential Manager store, one
// operation a process, for the tests under Wine.
//   save      stores the password read from standard input (never an argument,
//             which would show in process listings)
//   load      writes the stored password (or nothing) to standard output
//   forget    removes the credential, so a test starts from an empty store
// Exit status 0 on success, 1 when the store refused.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <iostream>
#include <iterator>
#include <string>

#include "credential_manager_store.hpp"
#include "ui_queue.hpp"

namespace {

constexpr char kIdentifier[] = "com.vorlane.painel";

// Runs the queue's posted answer, and nothing after it.
void run_until(const bool& done) {
    MSG message{};
    while (!done && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using vorlane::win32::CredentialManagerStore;
    const std::string operation = argc > 1 ? argv[1] : "";
    const std::wstring target = CredentialManagerStore::target_for(kIdentifier);
    if (operation == "forget") {
        CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
        return 0;
    }
    auto queue = vorlane::win32::UiQueue::create();
    CredentialManagerStore store(target, *queue);
    bool done = false;
    int status = 0;
    if (operation == "save") {
        std::string password(std::istreambuf_iterator<char>(std::cin), {});
        store.save(std::move(password), [&](vorlane::Result<void> result) {
            if (!result) {
                std::cerr << result.error().message << '\n';
                status = 1;
            }
            done = true;
        });
    } else if (operation == "load") {
        store.load([&](std::string password) {
            std::cout << password;
            done = true;
        });
    } else {
        std::cerr << "usage: vorlane_credential_probe save|load|forget\n";
        return 2;
    }
    run_until(done);
    return status;
}
