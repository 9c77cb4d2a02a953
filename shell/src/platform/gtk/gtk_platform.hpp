#pragma once

#include <memory>

#include "credential_store.hpp"
#include "platform.hpp"
#include "speech_engine.hpp"

namespace vorlane::gtk {

// The window platform on GTK 3 and WebKitGTK: window `main`, its web view,
// the page's own scheme, the bridge and the built-in operations.
class GtkPlatform final : public Platform {
  public:
    static std::unique_ptr<GtkPlatform> create();

    CredentialStore& credential_store() override { return *credentials_; }
    RunOutcome run(AppContext context, AppBuilder builder) override;

  private:
    explicit GtkPlatform(std::unique_ptr<CredentialStore> credentials)
        : credentials_(std::move(credentials)) {}

    std::unique_ptr<CredentialStore> credentials_;
};

}  // namespace vorlane::gtk
