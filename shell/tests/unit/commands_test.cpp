/*
 * Sends commands through the dispatcher as the page would, with fakes behind it. A call carries
 * its origin, name and JSON arguments, and is either refused, answered by the CommandHandler or
 * passed on to the builtin operations. The Commands fixture wires these parts together anew for
 * each of its tests, so nothing saved or recorded carries over. The fakes answer before they
 * return, which makes an event loop unnecessary, and they keep what reached them, so a test can
 * show that a refused call had no effect. The last tests call the helper functions directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_errors.hpp"
#include "command_handler.hpp"
#include "dispatcher.hpp"
#include "permissions.hpp"

namespace vorlane {
namespace {

using nlohmann::json;
using testing::StartsWith;

// An in-memory store that answers at once, like a keyring that is unlocked.
class FakeCredentialStore : public CredentialStore {
  public:
    void save(std::string password, std::function<void(Result<void>)> done) override {
        // A refusal returns before the password is kept, so whatever was stored earlier stays as
        // it was.
        if (refuse_with) {
            done(Error{*refuse_with});
            return;
        }
        stored = std::move(password);
        done({});
    }
    void load(std::function<void(std::string)> done) override {
        // The callback takes only a text, so a store that cannot be read and one that holds
        // nothing both answer "".
        done(unreadable ? std::string() : stored.value_or(""));
    }

    // Optional, so that a test can tell a store that was never written from one that holds an
    // empty password.
    std::optional<std::string> stored;
    // While this is set, any save fails with this text.
    std::optional<std::string> refuse_with;
    bool unreadable = false;
};

// Accepts any name, granted or not. A refusal seen in a test therefore comes from the dispatcher
// in front of it, and a call that slips through shows up in calls.
class RecordingBuiltins : public BuiltinOperations {
  public:
    void call(const std::string& name, const json& args, Completion done) override {
        calls.emplace_back(name, args);
        // The name in the reply shows that the answer belongs to the operation that was asked for.
        done(Reply(json("ok from " + name)));
    }
    std::vector<std::pair<std::string, json>> calls;
};

// What one call answered; exactly one completion is required.
struct Answer {
    int completions = 0;
    std::optional<CommandResult> result;

    // The returned callback points to this Answer, so it has to run while the object is still in
    // place. Commands::call meets this because the answer arrives before dispatch returns.
    Completion completion() {
        return [this](CommandResult answered) {
            // Counted instead of merely noted, so that a second answer shows as 2 and does not
            // just replace the first unseen.
            ++completions;
            result.emplace(std::move(answered));
        };
    }
    bool ok() const { return result && result->ok(); }
    // Gives "" for a success and also for no answer at all, so only a comparison with a non-empty
    // text proves a refusal.
    std::string rejection() const {
        return result && !result->ok() ? rejection_text(result->error()) : "";
    }
    // An empty Reply can mean a rejection or a command that succeeds without a value. Tests that
    // have to tell them apart also check ok().
    Reply reply() const { return result && result->ok() ? result->value() : Reply(); }
};

// The origin from which granted commands are expected to succeed, and the default of
// Commands::call.
const CallOrigin kPanel{"main", true, true};

class Commands : public testing::Test {
  protected:
    Answer call(const std::string& name, const json& args, const CallOrigin& origin = kPanel) {
        Answer answer;
        dispatcher.dispatch(origin, name, args, answer.completion());
        // Checked straight after dispatch: 0 means that the command did not answer at once, 2 or
        // more that it answered repeatedly.
        EXPECT_EQ(answer.completions, 1) << name;
        return answer;
    }

    // Members are constructed in the order of declaration, so the store has to come before the
    // handler, and the permissions, handler and builtins before the dispatcher that is built from
    // them. Tests change the store after construction and expect the handler to see it.
    FakeCredentialStore store;
    CommandHandler handler{store};
    RecordingBuiltins builtins;
    Permissions permissions = Permissions::fixed();
    Dispatcher dispatcher{permissions, handler, builtins};
};

TEST_F(Commands, GreetAnswersWithTheNameAndTheFixedSentence) {
    EXPECT_EQ(call("greet", {{"name", "Ana"}}).reply(),
              json("Hello, Ana! " + std::string(kGreetingSentence)));
    EXPECT_EQ(call("greet", {{"name", ""}}).reply(),
              json("Hello, ! " + std::string(kGreetingSentence)));
}

TEST_F(Commands, GreetRefusesAMissingOrNonStringName) {
    // Covers a wrong type, a missing key, a misspelt key, arguments that are not an object at all,
    // and a null name. An empty name is none of these and is greeted normally.
    for (const json& args : {json{{"name", 42}}, json::object(), json{{"nome", "Ana"}},
                             json(nullptr), json::array({"Ana"}), json{{"name", nullptr}}}) {
        Answer answer = call("greet", args);
        EXPECT_THAT(answer.rejection(), StartsWith("invalid args `name` for command `greet`: "))
            << args;
    }
    // The part after the fixed beginning is the JSON library's own exception text, so these two
    // checks also depend on the wording of that library.
    EXPECT_EQ(call("greet", {{"name", 42}}).rejection(),
              "invalid args `name` for command `greet`: [json.exception.type_error.302] type "
              "must be string, but is number");
    EXPECT_EQ(call("greet", json::object()).rejection(),
              "invalid args `name` for command `greet`: [json.exception.out_of_range.403] key "
              "'name' not found");
}

TEST_F(Commands, PasswordIsSavedReplacedAndRead) {
    // Reading before anything was saved is a normal case that answers an empty text, not an error.
    EXPECT_EQ(call("ler_senha", json::object()).reply(), json(""));

    Answer saved = call("salvar_senha", {{"senha", "s3nh@ forte"}});
    EXPECT_TRUE(saved.ok());
    EXPECT_EQ(saved.reply(), std::nullopt);  // nothing, not null
    EXPECT_EQ(call("ler_senha", json::object()).reply(), json("s3nh@ forte"));

    EXPECT_TRUE(call("salvar_senha", {{"senha", "outra"}}).ok());
    // Null arguments do as well as an empty object here, since the command takes none.
    EXPECT_EQ(call("ler_senha", nullptr).reply(), json("outra"));
}

TEST_F(Commands, SalvarSenhaRejectsWithTheStoreErrorOrBadArguments) {
    store.refuse_with = "Cannot create an item in a locked collection";
    EXPECT_EQ(call("salvar_senha", {{"senha", "x"}}).rejection(),
              "Cannot create an item in a locked collection");
    // The store still refuses every save at this point, yet the answer is about the argument. This
    // shows that arguments are checked before the store is asked.
    EXPECT_THAT(call("salvar_senha", {{"senha", 1234}}).rejection(),
                StartsWith("invalid args `senha` for command `salvar_senha`: "));
    EXPECT_THAT(call("salvar_senha", json::object()).rejection(),
                StartsWith("invalid args `senha` for command `salvar_senha`: "));
    EXPECT_FALSE(store.stored.has_value());
}

TEST_F(Commands, LerSenhaNeverRejects) {
    // A password is put in place first, so the empty answer can only come from the unreadable flag
    // and not from an empty store.
    store.stored = "guardada";
    store.unreadable = true;
    Answer answer = call("ler_senha", json::object());
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.reply(), json(""));
}

TEST_F(Commands, ThePasswordIsNeverWrittenAnywhere) {
    // Both output streams are captured around a successful save, a read and a refused save. The
    // passwords share the word "segredo", so one search finds any of them.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    (void)call("salvar_senha", {{"senha", "segredo-123"}});
    (void)call("ler_senha", json::object());
    store.refuse_with = "refused";
    (void)call("salvar_senha", {{"senha", "segredo-456"}});
    const std::string written =
        testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_EQ(written.find("segredo"), std::string::npos);
    // This call runs after the capture has ended. The store still refuses, so it checks that the
    // rejection text does not repeat the password either.
    EXPECT_EQ(call("salvar_senha", {{"senha", "segredo-789"}}).rejection().find("segredo"),
              std::string::npos);
}

TEST_F(Commands, UnknownApplicationCommandIsNotFound) {
    EXPECT_EQ(call("apagar_tudo", json::object()).rejection(), "Command apagar_tudo not found");
    // The two blanks are intended: the empty name stands between them.
    EXPECT_EQ(call("", json::object()).rejection(), "Command  not found");
    // A name without a group prefix must not fall through to the builtins, where the fake would
    // have answered it with success.
    EXPECT_TRUE(builtins.calls.empty());
}

struct RefusalCase {
    // Also becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores only.
    const char* name;
    CallOrigin origin;
    std::string command;
    json args;
    friend void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }
};

// Commands already derives from testing::Test, so the table row is added through
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class Refusals : public Commands, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, AreNotAllowedByACL) {
    const RefusalCase& row = GetParam();
    // The text is the same whatever the reason, so the caller does not learn whether the operation
    // or its origin was at fault.
    EXPECT_EQ(call(row.command, row.args, row.origin).rejection(),
              "Command " + row.command + " not allowed by ACL");
    EXPECT_TRUE(builtins.calls.empty());
    EXPECT_FALSE(store.stored.has_value());
}

// These three differ from kPanel in exactly one member each, so a refusal can be traced to that
// member.
const CallOrigin kForeignOrigin{"main", true, false};
const CallOrigin kSubFrame{"main", false, true};
const CallOrigin kOtherWindow{"other", true, true};

// The first six rows come from kPanel and name operations outside the grant, including a group
// that does not exist and "window:" with nothing after the colon. The other rows use commands such
// as greet or speech:synthesize, which succeed from kPanel elsewhere in these tests, and change
// only the origin.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    testing::Values(
        RefusalCase{"set_fullscreen", kPanel, "window:set_fullscreen", {{"value", true}}},
        RefusalCase{"open_path", kPanel, "opener:open_path", {{"path", "/etc/passwd"}}},
        RefusalCase{"window_close", kPanel, "window:close", json::object()},
        RefusalCase{"webview_print", kPanel, "webview:print", json::object()},
        RefusalCase{"unknown_group", kPanel, "shell:execute", {{"program", "sh"}}},
        RefusalCase{"empty_operation", kPanel, "window:", json::object()},
        RefusalCase{"granted_but_foreign_origin", kForeignOrigin, "window:title", json::object()},
        RefusalCase{"granted_but_sub_frame", kSubFrame, "window:is_fullscreen", json::object()},
        RefusalCase{"granted_but_other_window", kOtherWindow, "app:version", json::object()},
        RefusalCase{
            "speech_from_foreign_origin", kForeignOrigin, "speech:synthesize", {{"text", "x"}}},
        RefusalCase{"sound_from_sub_frame", kSubFrame, "sound:play", {{"source", "/ding.mp3"}}},
        RefusalCase{"open_url_from_sub_frame",
                    kSubFrame,
                    "opener:open_url",
                    {{"url", "https://example.org"}}},
        RefusalCase{
            "password_from_foreign_origin", kForeignOrigin, "salvar_senha", {{"senha", "x"}}},
        RefusalCase{"password_read_from_sub_frame", kSubFrame, "ler_senha", json::object()},
        RefusalCase{"greet_from_other_window", kOtherWindow, "greet", {{"name", "Ana"}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Commands, EveryGrantedOperationReachesTheBuiltinsWithItsArguments) {
    std::size_t expected = 0;
    for (const auto& group : permissions.granted_groups()) {
        for (auto name : group.operations) {
            // The opener needs a URL inside its scope to get through. The other operations get a
            // probe holding their own name, which shows that the arguments arrive unchanged and
            // belong to this call.
            const json args = name == "opener:open_url" ? json{{"url", "https://example.org/"}}
                                                        : json{{"probe", std::string(name)}};
            Answer answer = call(std::string(name), args);
            EXPECT_EQ(answer.reply(), json("ok from " + std::string(name)));
            // Each call has to add exactly one record. ASSERT also keeps back() below from being
            // used on an empty vector.
            ASSERT_EQ(builtins.calls.size(), ++expected);
            EXPECT_EQ(builtins.calls.back().second, args);
        }
    }
    EXPECT_EQ(expected, 90u);
    // Speech and sound are not among the ninety granted operations, but the dispatcher lets them
    // through from the panel all the same.
    EXPECT_EQ(call("speech:synthesize", {{"text", "Atenção"}, {"lang", "pt-BR"}}).reply(),
              json("ok from speech:synthesize"));
    // The shell plays the page's sounds itself; its page scripts reach them.
    for (const char* name :
         {"sound:play", "sound:wait", "sound:stop", "sound:pause", "sound:resume"}) {
        EXPECT_EQ(call(name, {{"playback", 1}}).reply(), json(std::string("ok from ") + name));
    }
}

struct ScopeCase {
    const char* url;
    bool allowed;
    friend void PrintTo(const ScopeCase& row, std::ostream* out) { *out << row.url; }
};

class OpenerScope : public Commands, public testing::WithParamInterface<ScopeCase> {};

TEST_P(OpenerScope, DecidesBeforeAnythingIsOpened) {
    const ScopeCase& row = GetParam();
    Answer answer = call("opener:open_url", {{"url", row.url}});
    if (row.allowed) {
        EXPECT_TRUE(answer.ok());
        ASSERT_EQ(builtins.calls.size(), 1u);
        // The URL is passed on exactly as the page wrote it, without being normalised.
        EXPECT_EQ(builtins.calls[0].second["url"], row.url);
    } else {
        EXPECT_EQ(answer.rejection(),
                  "URL " + std::string(row.url) +
                      " is not allowed by the URL opener's scope (mailto:, tel:, http:// and "
                      "https:// only)");
        EXPECT_TRUE(builtins.calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenerScope,
    testing::Values(ScopeCase{"https://ubs.example.org/agenda?dia=1#x", true},
                    ScopeCase{"http://example.org", true}, ScopeCase{"http://", true},
                    ScopeCase{"mailto:recepcao@ubs.example.org", true},
                    ScopeCase{"tel:+5511999999999", true}, ScopeCase{"file:///etc/passwd", false},
                    ScopeCase{"javascript:alert(1)", false}, ScopeCase{"ftp://example.org", false},
                    ScopeCase{"HTTPS://example.org", false}, ScopeCase{"http:/example.org", false},
                    ScopeCase{" https://example.org", false},
                    ScopeCase{"vorlane://localhost/index.html", false}, ScopeCase{"", false},
                    ScopeCase{"smb://server/share", false}));

// A URL that is missing or not a string cannot be compared with the scope, so it is refused as a
// bad argument and not as out of scope.
TEST_F(Commands, OpenUrlNeedsAStringUrl) {
    EXPECT_THAT(call("opener:open_url", {{"url", 7}}).rejection(),
                StartsWith("invalid args `url` for command `opener:open_url`: "));
    EXPECT_THAT(call("opener:open_url", json::object()).rejection(),
                StartsWith("invalid args `url` for command `opener:open_url`: "));
    EXPECT_TRUE(builtins.calls.empty());
}

TEST(GlobMatch, MatchesTheWholeText) {
    EXPECT_TRUE(glob_match("https://*", "https://a"));
    EXPECT_TRUE(glob_match("*", ""));
    // One way to match: the first star takes "X" and the second "YbZ", which leaves the final "c".
    // The next text has no "c" at its end, so no split works.
    EXPECT_TRUE(glob_match("a*b*c", "aXbYbZc"));
    EXPECT_FALSE(glob_match("a*b*c", "aXbYbZ"));
    // The pattern has to match from the first character, not somewhere inside the text.
    EXPECT_FALSE(glob_match("tel:*", "xtel:1"));
    EXPECT_TRUE(glob_match("a?c", "a?c"));
    EXPECT_FALSE(glob_match("a?c", "abc"));  // "?" is not a wildcard here
}

TEST(RejectionText, NeverEmpty) {
    EXPECT_EQ(rejection_text(Error{"Command x not found"}), "Command x not found");
    // An error without a message still has to give some text. Answer::rejection relies on this,
    // since it uses "" to say that nothing was refused.
    EXPECT_FALSE(rejection_text(Error{""}).empty());
}

TEST(UnsignedArgument, ReadsResourceIdsAndRefusesTheRestLikeAStringArgument) {
    struct Case {
        std::string args;
        std::optional<std::uint32_t> id;
        // Only the part after the common beginning of the message; unused in rows that expect an
        // id.
        std::string cause;
    };
    // 4294967295 is 2^32 - 1, the largest id that fits, and one more is reported as too large
    // instead of wrapping to 0. A negative number and a fraction are refused by kind, so 1.5 is
    // not cut down to 1, and the string "7" is not converted.
    const std::vector<Case> cases = {
        {R"({"id": 0})", 0, ""},
        {R"({"id": 7})", 7, ""},
        {R"({"id": 4294967295})", 4294967295U, ""},
        {R"({"id": 4294967296})", std::nullopt, "the number is too large"},
        {R"({"id": -1})", std::nullopt, "expected an unsigned integer, got number"},
        {R"({"id": 1.5})", std::nullopt, "expected an unsigned integer, got number"},
        {R"({"id": "7"})", std::nullopt, "expected an unsigned integer, got string"},
        {R"({"id": null})", std::nullopt, "expected an unsigned integer, got null"},
        {R"({})", std::nullopt, "[json.exception.out_of_range.403] key 'id' not found"},
    };
    for (const Case& row : cases) {
        const auto read = unsigned_argument(json::parse(row.args), "id", "event:unlisten");
        if (row.id) {
            ASSERT_TRUE(read.ok()) << row.args << ": " << read.error().message;
            EXPECT_EQ(read.value(), *row.id) << row.args;
        } else {
            ASSERT_FALSE(read.ok()) << row.args;
            EXPECT_EQ(read.error().message,
                      "invalid args `id` for command `event:unlisten`: " + row.cause)
                << row.args;
        }
    }
    // An array has no keys at all, which is a different failure from a missing key. Only the
    // beginning of the message is compared here.
    const auto not_an_object = unsigned_argument(json::array(), "id", "event:unlisten");
    ASSERT_FALSE(not_an_object.ok());
    EXPECT_THAT(not_an_object.error().message,
                StartsWith("invalid args `id` for command `event:unlisten`: "));
}

}  // namespace
}  // namespace vorlane
