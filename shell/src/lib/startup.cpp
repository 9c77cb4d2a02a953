/*
 * Builds the application context on a thread of its own and then runs the platform on the calling
 * thread. The job lives on the caller's stack, the new thread fills in its result, and the join is
 * what makes that result readable. Failures of the thread and of the context arrive as two nested
 * Results, and run_startup turns either into a line of text and the fatal exit status.
 */
#include "startup.hpp"

#include <pthread.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace vorlane {
namespace {

std::string system_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// What the start-up thread receives and hands back. The main thread reads
// `context` only after joining, so no lock is needed.
struct ContextJob {
    // Borrowed from the caller, who stays in the join until the thread is done with it.
    const ContextFactory* make_context = nullptr;
    std::vector<Plugin> plugins;
    std::string thread_name;
    // Empty until the thread has run; both the normal path and the two handlers fill it.
    std::optional<Result<AppContext>> context;
};

void* build_context_thread_main(void* argument) {
    auto* job = static_cast<ContextJob*>(argument);
    // Naming is a courtesy to debuggers; a refusal changes nothing.
    (void)pthread_setname_np(pthread_self(), job->thread_name.c_str());
    try {
        job->context.emplace((*job->make_context)(job->plugins));
    } catch (const std::exception& error) {
        // Nothing may unwind out of a thread's start routine.
        job->context.emplace(Error{error.what()});
    } catch (...) {
        job->context.emplace(Error{"unknown failure"});
    }
    return nullptr;
}

struct AttrDeleter {
    // Destroys the attributes without freeing them, because their storage is a local variable.
    void operator()(pthread_attr_t* attributes) const { pthread_attr_destroy(attributes); }
};

}  // namespace

Result<Result<AppContext>> build_context_on_thread(const ContextFactory& make_context,
                                                   std::vector<Plugin> plugins,
                                                   const StartupThreadSettings& thread) {
    pthread_attr_t attributes_storage;
    if (int error = pthread_attr_init(&attributes_storage); error != 0) {
        return Error{system_error_text(error)};
    }
    // Owned only after a successful init, so that every later return destroys the attributes.
    std::unique_ptr<pthread_attr_t, AttrDeleter> attributes(&attributes_storage);
    if (int error = pthread_attr_setstacksize(attributes.get(), thread.stack_size); error != 0) {
        return Error{system_error_text(error)};
    }

    ContextJob job{&make_context, std::move(plugins), thread.name, std::nullopt};
    pthread_t handle{};
    // The pthread calls return their error code instead of setting errno, so that value goes into
    // the message.
    if (int error = pthread_create(&handle, attributes.get(), build_context_thread_main, &job);
        error != 0) {
        return Error{system_error_text(error)};
    }
    // No time limit: the context is small and its build cannot block.
    if (int error = pthread_join(handle, nullptr); error != 0) {
        return Error{system_error_text(error)};
    }
    // The outer Result now says that the thread ran; the inner one may still hold the context's
    // own error.
    return std::move(*job.context);
}

int run_startup(AppBuilder builder, const ContextFactory& make_context, Platform& platform,
                std::ostream& err, const StartupThreadSettings& thread) {
    // The plugins are passed by value, which leaves the builder whole for the platform to take
    // over below.
    auto built = build_context_on_thread(make_context, builder.plugins(), thread);
    if (!built) {
        err << "unable to create thread with 8MiB stack: " << built.error().message << '\n';
        return kExitFatal;
    }
    auto context = std::move(built).value();
    // The thread succeeded, so this checks the inner Result.
    if (!context) {
        err << "error while creating the generated application context of the vorlane shell: "
            << context.error().message << '\n';
        return kExitFatal;
    }

    // Reached only with a finished context; both it and the builder are given away here.
    RunOutcome outcome = platform.run(std::move(context).value(), std::move(builder));
    if (outcome.kind() == RunOutcome::Kind::ok) {
        return 0;
    }
    err << "Failed to setup app: " << outcome.error() << '\n';
    return kExitFatal;
}

}  // namespace vorlane
