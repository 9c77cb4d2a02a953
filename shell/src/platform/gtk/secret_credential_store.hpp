#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "credential_store.hpp"

namespace vorlane::gtk {

// The panel's sign-in password in the desktop's Secret Service (gnome-keyring),
// stored as one item of the default collection so that it survives restarts of
// the program, of the keyring daemon and of the machine.
//
// Every call is asynchronous and answered on the thread-default main context of
// the caller. A Secret Service that is missing, locked behind a prompt nobody
// answers, or simply stuck is given `kAnswerTimeout`; after that `load` answers
// "" and `save` fails, so the window is never held up by the keyring.
class SecretCredentialStore final : public CredentialStore {
  public:
    static constexpr std::chrono::seconds kAnswerTimeout{5};

    static std::unique_ptr<SecretCredentialStore> create();

    void save(std::string password, std::function<void(Result<void>)> done) override;
    void load(std::function<void(std::string)> done) override;

  private:
    SecretCredentialStore() = default;
};

}  // namespace vorlane::gtk
