// Fuzzes the dispatch of page-to-shell calls: the JSON message the page
// posts ({"command": ..., "args": ...}), read as the platform reads it, then
// handed to the real dispatcher, command handler and permission data, with a
// recording stand-in for the platform's built-in operations and an in-memory
// credential store.
//
// Input: lines, one call each. The first byte of a line says who calls and
// how the fakes behave; the rest is the message text.
//   bits 0-1  caller: 0 the panel's own page (main frame of window `main`,
//             own origin); 1 a page of another origin; 2 a subframe; 3 another
//             window
//   bit 2     the credential store refuses to write
//   bit 3     the store and the built-in operations answer later, after the
//             dispatch has returned, as the real keyring does
//
// Invariants: every call completes exactly once; a refusal always carries a
// non-empty UTF-8 text; a caller other than the panel's own page gets only
// "Command <name> not allowed by ACL" and never reaches the credential store
// or a built-in operation; built-in operations run only when granted, and the
// URL opener only for URLs of its scope; greet, salvar_senha and ler_senha
// answer as documented; the stored password shows up in no answer except
// ler_senha's to the panel's own page.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "command_errors.hpp"
#include "command_handler.hpp"
#include "credential_store.hpp"
#include "dispatcher.hpp"
#include "permissions.hpp"
#include "text_codec.hpp"

namespace {

using nlohmann::json;
using vorlane::CallOrigin;
using vorlane::CommandResult;
using vorlane::Completion;

// What the store holds before any call: a text the fuzzer does not send.
constexpr std::string_view kStoredSecret = "senha-guardada-Qx7#Lw2";

[[noreturn]] void fail(const char* what, std::string_view message) {
    std::fprintf(stderr, "invariant broken: %s\nmessage: %.*s\n", what,
                 static_cast<int>(message.size()), message.data());
    std::abort();
}

// Work that a fake answers later, run after dispatch() has returned.
std::deque<std::function<void()>> later;

void answer(bool deferred, std::function<void()> work) {
    if (deferred) {
        later.push_back(std::move(work));
    } else {
        work();
    }
}

class FakeCredentialStore final : public vorlane::CredentialStore {
  public:
    void save(std::string password, std::function<void(vorlane::Result<void>)> done) override {
        ++uses;
        answer(deferred, [this, password = std::move(password), done = std::move(done)]() {
            if (refuse_writes) {
                done(vorlane::Error{"the keyring is locked"});
                return;
            }
            stored = password;
            done({});
        });
    }
    void load(std::function<void(std::string)> done) override {
        ++uses;
        answer(deferred, [this, done = std::move(done)]() { done(stored); });
    }

    std::string stored;
    bool refuse_writes = false;
    bool deferred = false;
    int uses = 0;
};

class FakeBuiltins final : public vorlane::BuiltinOperations {
  public:
    void call(const std::string& name, const json& args, Completion done) override {
        ++calls;
        last_name = name;
        last_args = args;
        answer(deferred, [name, done = std::move(done)]() {
            done(vorlane::Reply(json{{"operation", name}}));
        });
    }

    bool deferred = false;
    int calls = 0;
    std::string last_name;
    json last_args;
};

CallOrigin caller_of(std::uint8_t flags) {
    switch (flags & 3) {
        case 0:
            return CallOrigin{"main", true, true};
        case 1:
            return CallOrigin{"main", true, false};
        case 2:
            return CallOrigin{"main", false, true};
        default:
            return CallOrigin{"configuracoes", true, true};
    }
}

bool granted(const vorlane::Permissions& permissions, std::string_view name) {
    for (const auto& group : permissions.granted_groups()) {
        for (std::string_view operation : group.operations) {
            if (operation == name) return true;
        }
    }
    for (std::string_view operation : permissions.shell_internal_operations()) {
        if (operation == name) return true;
    }
    return false;
}

bool in_opener_scope(std::string_view url) {
    return url.starts_with("mailto:") || url.starts_with("tel:") || url.starts_with("http://") ||
           url.starts_with("https://");
}

bool valid_utf8(std::string_view text) {
    return vorlane::to_valid_utf8(text) == text;
}

// Every text the call sends back to the page.
std::string answer_text(const CommandResult& result) {
    if (!result.ok()) return vorlane::rejection_text(result.error());
    if (!result.value()) return {};
    // Strict: a reply the page would receive with replacement characters is a
    // fault of its own.
    return result.value()->dump();
}

const vorlane::Permissions permissions = vorlane::Permissions::fixed();
FakeCredentialStore store;
FakeBuiltins builtins;
vorlane::CommandHandler commands(store);
vorlane::Dispatcher dispatcher(permissions, commands, builtins);

// Each input starts from the same store, so that a crash replays on its own.
void reset_fakes() {
    later.clear();
    store.stored = std::string(kStoredSecret);
    store.uses = 0;
    builtins.calls = 0;
}

void run_call(std::uint8_t flags, std::string_view message) {
    // As the platform reads a message.
    json call = json::parse(message, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("command") ||
        !call["command"].is_string()) {
        return;
    }
    const std::string command = call["command"].get<std::string>();
    const json args = call.contains("args") ? call["args"] : json::object();

    const CallOrigin origin = caller_of(flags);
    const bool trusted = vorlane::Permissions::is_trusted(origin);
    store.refuse_writes = (flags & 4) != 0;
    store.deferred = builtins.deferred = (flags & 8) != 0;
    const std::string stored_before = store.stored;
    const int store_uses_before = store.uses;
    const int builtin_calls_before = builtins.calls;

    int completions = 0;
    std::optional<CommandResult> result;
    dispatcher.dispatch(origin, command, args, [&](CommandResult outcome) {
        ++completions;
        result.emplace(std::move(outcome));
    });
    while (!later.empty()) {
        auto work = std::move(later.front());
        later.pop_front();
        work();
    }

    if (completions != 1 || !result) fail("a call did not complete exactly once", message);
    if (!result->ok()) {
        const std::string text = vorlane::rejection_text(result->error());
        if (text.empty() || !valid_utf8(text)) fail("a refusal without a readable text", message);
    }
    const std::string text = answer_text(*result);

    const bool reached_store = store.uses != store_uses_before;
    const bool reached_builtin = builtins.calls != builtin_calls_before;
    if (!trusted) {
        if (result->ok() || text != "Command " + command + " not allowed by ACL") {
            fail("a foreign caller got something other than the ACL refusal", message);
        }
        if (reached_store || reached_builtin || store.stored != stored_before) {
            fail("a foreign caller reached the shell", message);
        }
        return;
    }
    if (reached_builtin) {
        if (!granted(permissions, builtins.last_name) || builtins.last_name != command) {
            fail("a built-in operation ran without being granted", message);
        }
        if (command == "opener:open_url" &&
            (!args.is_object() || !args.contains("url") || !args["url"].is_string() ||
             !in_opener_scope(args["url"].get<std::string>()))) {
            fail("the URL opener ran for a URL outside its scope", message);
        }
    }
    if (reached_store && command != "salvar_senha" && command != "ler_senha") {
        fail("the credential store was used by another command", message);
    }

    const bool string_arg = [&](const char* name) {
        return args.is_object() && args.contains(name) && args[name].is_string();
    }(command == "greet" ? "name" : "senha");
    if (command == "greet" && string_arg) {
        const std::string expected = "Hello, " + args["name"].get<std::string>() + "! " +
                                     std::string(vorlane::kGreetingSentence);
        if (!result->ok() || !result->value() || *result->value() != json(expected)) {
            fail("greet did not greet", message);
        }
    }
    if (command == "salvar_senha") {
        const bool should_store = string_arg && !store.refuse_writes;
        if (result->ok() != should_store) fail("salvar_senha answered wrongly", message);
        if (should_store && (result->value() || store.stored != args["senha"].get<std::string>())) {
            fail("salvar_senha did not store the password", message);
        }
        if (!should_store && store.stored != stored_before) {
            fail("a refused salvar_senha changed the store", message);
        }
    }
    if (command == "ler_senha") {
        if (!result->ok() || !result->value() || *result->value() != json(store.stored)) {
            fail("ler_senha did not answer the stored password", message);
        }
        return;
    }
    if (store.stored == kStoredSecret && text.find(kStoredSecret) != std::string::npos &&
        message.find(kStoredSecret) == std::string_view::npos) {
        fail("the stored password leaked into another answer", message);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    reset_fakes();
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (!line.empty()) {
            run_call(static_cast<std::uint8_t>(line.front()), line.substr(1));
        }
    }
    return 0;
}
