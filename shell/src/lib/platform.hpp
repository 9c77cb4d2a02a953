#pragma once

#include <memory>
#include <string>
#include <utility>

#include "app_builder.hpp"
#include "app_context.hpp"
#include "credential_store.hpp"

namespace vorlane {

// How a run of the window platform ended. Only `ok` lets the process end with
// status 0; `setup_failed` is a fatal stop that the start-up routine reports.
class RunOutcome {
  public:
    enum class Kind {
        ok,            // the last window was closed and the event loop ended
        setup_failed,  // window `main` or its web view could not be created
    };

    static RunOutcome ok() { return RunOutcome(Kind::ok, {}); }
    static RunOutcome setup_failed(std::string error) {
        return RunOutcome(Kind::setup_failed, std::move(error));
    }

    Kind kind() const { return kind_; }
    const std::string& error() const { return error_; }

  private:
    RunOutcome(Kind kind, std::string error) : kind_(kind), error_(std::move(error)) {}

    Kind kind_;
    std::string error_;
};

// The window platform: creates the event loop, window `main` and its web view
// from the context, serves the asset set, injects the page scripts and carries
// the page's calls to a Dispatcher. The start-up routine talks to it only
// through this interface, so its failure paths can be exercised with a fake.
class Platform {
  public:
    virtual ~Platform() = default;

    // The protected store that keeps the panel's password. The platform owns
    // it; the command handler borrows it for the life of the platform.
    virtual CredentialStore& credential_store() = 0;

    // Runs on the main thread and returns only when the application has ended
    // or could not be set up. The builder carries the plugins and the command
    // handler registered by the start-up routine.
    virtual RunOutcome run(AppContext context, AppBuilder builder) = 0;
};

}  // namespace vorlane
