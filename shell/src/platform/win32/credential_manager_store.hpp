#pragma once

#include <functional>
#include <memory>
#include <string>

#include "credential_store.hpp"
#include "ui_queue.hpp"

namespace vorlane::win32 {

// The panel's sign-in password in the Windows Credential Manager: one generic
// credential of the current user (persisted on the local machine, so it
// survives restarts), named after the application's identifier. The calls to
// the Credential Manager are quick and local; their answers are posted to the
// event loop so that `done` never runs inside `save` or `load`.
class CredentialManagerStore final : public CredentialStore {
  public:
    CredentialManagerStore(std::wstring target, UiQueue& queue)
        : target_(std::move(target)), queue_(queue) {}

    void save(std::string password, std::function<void(Result<void>)> done) override;
    void load(std::function<void(std::string)> done) override;

    // The credential's name: "<identifier>/senha".
    static std::wstring target_for(const std::string& identifier);

  private:
    std::wstring target_;
    UiQueue& queue_;
};

}  // namespace vorlane::win32
