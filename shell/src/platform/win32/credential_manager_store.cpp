#include "credential_manager_store.hpp"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <utility>
#include <vector>

#include "wide_text.hpp"

namespace vorlane::win32 {
namespace {

struct CredentialDeleter {
    void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

// Overwrites a buffer that held the password before it is given back.
void wipe(std::string& text) {
    SecureZeroMemory(text.data(), text.size());
    text.clear();
}

}  // namespace

std::wstring CredentialManagerStore::target_for(const std::string& identifier) {
    return widen(identifier) + L"/senha";
}

void CredentialManagerStore::save(std::string password, std::function<void(Result<void>)> done) {
    // The password is stored as its UTF-8 bytes, exactly as the page gave it.
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = static_cast<DWORD>(password.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(password.data());
    std::wstring user = L"painel";
    credential.UserName = user.data();
    Result<void> result;
    if (password.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
        result = Error{"the password is too long for the Credential Manager"};
    } else if (!CredWriteW(&credential, 0)) {
        result = Error{"Credential Manager: " + system_message(GetLastError())};
    }
    wipe(password);
    queue_.post([done = std::move(done), result = std::move(result)]() mutable {
        done(std::move(result));
    });
}

void CredentialManagerStore::load(std::function<void(std::string)> done) {
    CREDENTIALW* raw = nullptr;
    std::string password;
    // Nothing stored, or a store that can't be read, both answer "".
    if (CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        std::unique_ptr<CREDENTIALW, CredentialDeleter> credential(raw);
        password.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                        credential->CredentialBlobSize);
        SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    }
    queue_.post([done = std::move(done), password = std::move(password)]() mutable {
        done(std::move(password));
        wipe(password);
    });
}

}  // namespace vorlane::win32
