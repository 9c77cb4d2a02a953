/*
 * Runs run_startup with a fake platform and checks its status, its error text and what it hands
 * over. The context is built first, on a separate thread, and the platform runs once that has
 * succeeded. Failures are provoked at each stage: creating the thread, building the context and
 * setting up the platform. A failed start returns 101 and writes to the error stream, while a
 * normal end returns 0 and writes nothing.
 */
#include "startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <sstream>

namespace vorlane {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Calls done before returning and keeps nothing, so a load yields an empty string even after a
// save.
class NullCredentialStore : public CredentialStore {
  public:
    void save(std::string, std::function<void(Result<void>)> done) override { done({}); }
    void load(std::function<void(std::string)> done) override { done(""); }
};

// Stands in for the window system: run records what it received and returns the outcome given to
// the constructor at once, without an event loop.
class FakePlatform : public Platform {
  public:
    explicit FakePlatform(RunOutcome outcome) : outcome_(std::move(outcome)) {}
    CredentialStore& credential_store() override { return credentials_; }
    RunOutcome run(AppContext context, AppBuilder builder) override {
        ++runs;
        received_context = std::move(context);
        plugin_names.clear();
        // The names are copied because the builder is a by-value parameter and is gone when run
        // returns.
        for (const auto& plugin : builder.plugins()) plugin_names.push_back(plugin.name);
        had_command_handler = builder.command_handler() != nullptr;
        return outcome_;
    }

    int runs = 0;
    // Stays empty until run is called, which separates a platform that was not reached from one
    // given an empty context.
    std::optional<AppContext> received_context;
    std::vector<std::string> plugin_names;
    bool had_command_handler = false;

  private:
    RunOutcome outcome_;
    NullCredentialStore credentials_;
};

AppBuilder production_builder(Platform& platform) {
    AppBuilder builder;
    builder.add_plugin(url_opener_plugin(true));
    builder.set_command_handler(std::make_unique<CommandHandler>(platform.credential_store()));
    return builder;
}

ContextFactory context_with_version(std::string version) {
    // The version is captured by value because the returned factory outlives this function's
    // parameter.
    return [version](const std::vector<Plugin>& plugins) {
        ContextSources sources;
        sources.version_text = version;
        return build_context(plugins, sources);
    };
}

struct FatalCase {
    const char* name;
    RunOutcome outcome;
    std::string version;
    std::size_t stack_size;
    // Empty means that the start is expected to succeed.
    std::string expected_line;  // the whole of standard error
    // Zero shows that the failure came before the platform was reached; a setup failure counts one
    // run, since the platform itself reports it.
    int expected_runs;
    friend void PrintTo(const FatalCase& row, std::ostream* out) { *out << row.name; }
};

class StartupOutcome : public testing::TestWithParam<FatalCase> {};

TEST_P(StartupOutcome, WritesOneLineAndReturnsTheStatus) {
    const FatalCase& row = GetParam();
    FakePlatform platform(row.outcome);
    std::ostringstream err;
    StartupThreadSettings thread;
    thread.stack_size = row.stack_size;
    int status = run_startup(production_builder(platform), context_with_version(row.version),
                             platform, err, thread);

    EXPECT_EQ(platform.runs, row.expected_runs);
    // The success rows end here; the checks below apply to failures, whose text must be this one
    // line and a newline.
    if (row.expected_line.empty()) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(err.str(), "");
        return;
    }
    EXPECT_EQ(status, 101);
    EXPECT_EQ(err.str(), row.expected_line + "\n");
}

constexpr std::size_t k8MiB = 8 * 1024 * 1024;

// "0.1" fails because its third number is missing, and the message quotes the text that was
// refused.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, StartupOutcome,
    testing::Values(
        FatalCase{"window_closed", RunOutcome::ok(), "0.1.0", k8MiB, "", 1},
        FatalCase{"setup_failed", RunOutcome::setup_failed("web view runtime missing"), "0.1.0",
                  k8MiB, "Failed to setup app: web view runtime missing", 1},
        FatalCase{"invalid_version", RunOutcome::ok(), "0.1", k8MiB,
                  "error while creating the generated application context of the vorlane "
                  "shell: invalid semantic version \"0.1\": expected MAJOR.MINOR.PATCH",
                  0},
        // A stack below the system's minimum makes thread creation fail for real.
        FatalCase{"thread_not_created", RunOutcome::ok(), "0.1.0", 1,
                  "unable to create thread with 8MiB stack: Invalid argument (os error 22)", 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Startup, ThreadCreationFailureNeverBuildsTheContext) {
    FakePlatform platform(RunOutcome::ok());
    std::ostringstream err;
    // Atomic because the factory would run on a different thread from the one that reads the
    // count.
    std::atomic<int> builds = 0;
    StartupThreadSettings thread;
    thread.stack_size = 1;
    int status = run_startup(
        production_builder(platform),
        [&builds](const std::vector<Plugin>& plugins) {
            ++builds;
            return build_context(plugins);
        },
        platform, err, thread);
    EXPECT_EQ(status, 101);
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(platform.runs, 0);
}

TEST(Startup, BuildsTheContextOnANamedThreadWithAn8MiBStack) {
    FakePlatform platform(RunOutcome::ok());
    std::ostringstream err;
    // Taken before the start so that the factory can compare its own thread with this one.
    const pthread_t main_thread = pthread_self();
    bool on_other_thread = false;
    // Written on the context thread and read here after run_startup has returned, by which time
    // the context has been built. It starts at zero so that a failed query below also fails the
    // size check.
    std::size_t stack_size = 0;
    std::string name;
    int status = run_startup(
        production_builder(platform),
        [&](const std::vector<Plugin>& plugins) {
            on_other_thread = pthread_equal(pthread_self(), main_thread) == 0;
#ifdef _WIN32
            // The thread's reserved stack, which Windows may round up.
            ULONG_PTR low = 0;
            ULONG_PTR high = 0;
            GetCurrentThreadStackLimits(&low, &high);
            stack_size = high - low;
#else
            pthread_attr_t attributes;
            // A GNU extension that reads the attributes of a running thread. It may allocate
            // memory, so a successful call must be paired with the destroy below.
            if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                pthread_attr_getstacksize(&attributes, &stack_size);
                pthread_attr_destroy(&attributes);
            }
#endif
            // Linux limits a thread name to 15 characters plus the final zero, and
            // "vorlane-context" has exactly 15. A longer name would not fit.
            char buffer[16] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name = buffer;
            return build_context(plugins);
        },
        platform, err);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(on_other_thread);
#ifdef _WIN32
    // Windows may round the reservation up, so this is a lower bound, while the other branch
    // expects the exact size.
    EXPECT_GE(stack_size, 8u * 1024 * 1024);
#else
    EXPECT_EQ(stack_size, 8u * 1024 * 1024);
#endif
    EXPECT_EQ(name, "vorlane-context");
}

TEST(Startup, HandsThePlatformTheContextAndTheBuilderInRegistrationOrder) {
    FakePlatform platform(RunOutcome::ok());
    std::ostringstream err;
    // An ASSERT, since after a failed start there would be no context to look at.
    ASSERT_EQ(
        run_startup(production_builder(platform), context_with_version("0.1.0"), platform, err), 0);
    ASSERT_TRUE(platform.received_context.has_value());
    EXPECT_EQ(platform.plugin_names, std::vector<std::string>{"opener"});
    EXPECT_TRUE(platform.had_command_handler);
    std::vector<std::string> scripts;
    for (const auto& script : platform.received_context->page_scripts)
        scripts.push_back(script.name);
    // Compared as an ordered list, so swapping the two scripts fails the test. Both come from the
    // single opener plugin.
    EXPECT_EQ(scripts, (std::vector<std::string>{"opener-api", "opener-link-interception"}));
}

TEST(Startup, AFailureThrownWhileBuildingIsAContextFailure) {
    FakePlatform platform(RunOutcome::ok());
    std::ostringstream err;
    int status = run_startup(
        production_builder(platform),
        [](const std::vector<Plugin>&) -> Result<AppContext> { throw std::runtime_error("boom"); },
        platform, err);
    EXPECT_EQ(status, 101);
    EXPECT_THAT(err.str(), StartsWith("error while creating the generated application context"));
    EXPECT_THAT(err.str(), HasSubstr("boom"));
    EXPECT_EQ(platform.runs, 0);
}

}  // namespace
}  // namespace vorlane
