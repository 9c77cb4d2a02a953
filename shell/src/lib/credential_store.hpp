#pragma once

#include <functional>
#include <string>

#include "vorlane/result.hpp"

namespace vorlane {

// The operating system's protected store for the panel's one sign-in password.
// Both operations are asynchronous and must call `done` exactly once, on the
// thread that runs the event loop, within a bounded time: a locked keyring or
// a missing Secret Service must never hang the window.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    // Creates or replaces the single entry. Fails with the store's error text.
    virtual void save(std::string password, std::function<void(Result<void>)> done) = 0;

    // The stored password, or "" when none is stored or the store can't be read.
    virtual void load(std::function<void(std::string)> done) = 0;
};

}  // namespace vorlane
