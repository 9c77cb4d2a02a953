#pragma once

#include <memory>

#include "credential_manager_store.hpp"
#include "platform.hpp"
#include "ui_queue.hpp"

namespace vorlane::win32 {

// The window platform on Windows: a Win32 message loop, window `main` and its
// WebView2, the Credential Manager store and the built-in operations.
class Win32Platform final : public Platform {
  public:
    // Fails only when the message-only window of the event loop cannot be made.
    static Result<std::unique_ptr<Win32Platform>> create();

    CredentialStore& credential_store() override { return *store_; }
    RunOutcome run(AppContext context, AppBuilder builder) override;

  private:
    explicit Win32Platform(std::unique_ptr<UiQueue> queue);

    std::unique_ptr<UiQueue> queue_;
    std::unique_ptr<CredentialManagerStore> store_;
};

}  // namespace vorlane::win32
