/*
 * Drives PageSounds through its page commands, with a fake player and a fake speech in place of
 * real sound. A sentence goes from speech:synthesize, which answers with a sound id, to
 * sound:play, which answers with a playback id once the sound begins, and on to sound:wait, which
 * answers when it ends. The fake speech answers at once, while the fake player only records what
 * it is asked, so a test decides when a sound starts, ends or is decoded by calling the recorded
 * handlers itself. The later cases cover sound files, the end of a page and the log of sentences.
 */
#include "page_sounds.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_handler.hpp"
#include "fixture_assets.hpp"

namespace vorlane {
namespace {

using nlohmann::json;
using testing_support::FixtureAssets;

// Needed early because a playback refers to its player, while the player creates playbacks. The
// playback's bodies that reach into the player come after both classes.
class FakePlayer;

// A playback the test ends by hand, through the handlers the player kept.
class FakePlayback final : public Playback {
  public:
    // Takes an index and not a pointer to the record, because the player's vector moves its
    // records when it grows.
    FakePlayback(FakePlayer& player, std::size_t index) : player_(player), index_(index) {}
    ~FakePlayback() override;
    void set_paused(bool paused, std::function<void(Result<void>)> done) override;

  private:
    // Written to even from the destructor, so the player must outlive its playbacks.
    FakePlayer& player_;
    std::size_t index_;
};

// Plays nothing: it keeps what it was asked to play and decode, so that each
// case decides when a sound begins and ends, and when a file is decoded.
class FakePlayer final : public SoundPlayer {
  public:
    // One record for each play call, kept after the playback is gone so that a test can still
    // inspect it. The flag turns true when the playback object is destroyed; the list holds true
    // for a pause and false for a resume, in the order they came.
    struct Played {
        std::shared_ptr<const PcmSound> sound;
        PlaybackHandlers handlers;
        bool silenced = false;
        std::vector<bool> pauses;
    };
    // A request left open: nothing is answered until the test calls the handler with a sound or an
    // error.
    struct Decoding {
        std::vector<std::uint8_t> encoded;
        std::function<void(Result<PcmSound>)> done;
    };

    using SoundPlayer::play;
    std::unique_ptr<Playback> play(std::shared_ptr<const PcmSound> sound, PlaybackHandlers handlers,
                                   std::chrono::steady_clock::time_point /*asked_at*/) override {
        // The record goes in first, so that its index, the last one, can be handed to the
        // playback. Neither handler is called here.
        played.push_back({std::move(sound), std::move(handlers), false, {}});
        return std::make_unique<FakePlayback>(*this, played.size() - 1);
    }
    void decode(std::vector<std::uint8_t> encoded,
                std::function<void(Result<PcmSound>)> done) override {
        // Leaving the request unanswered lets a test ask for the same file again while the first
        // decoding is still under way.
        decodings.push_back({std::move(encoded), std::move(done)});
    }
    // The output's format here is 2000 Hz stereo: four samples for each one
    // of the 1000 Hz mono speech, at the same length.
    void prepare(PcmSound sound, std::function<void(Result<PcmSound>)> done) override {
        PcmSound ready;
        ready.sample_rate = sound.sample_rate * 2;
        ready.channels = 2;
        // "Maria" arrives as 500 mono samples at 1000 Hz and leaves as 2000 at 2000 Hz in two
        // channels: 1000 per channel, still half a second. The samples are silent, as only format
        // and length matter here.
        ready.samples.resize(sound.samples.size() * 4);
        done(std::move(ready));
    }

    std::vector<Played> played;
    std::vector<Decoding> decodings;
};

// A playback is silenced by being destroyed, so this is how a test sees that PageSounds let go of
// it.
FakePlayback::~FakePlayback() {
    player_.played[index_].silenced = true;
}

// Agrees at once, so pause and resume can be tested as commands that answer immediately.
void FakePlayback::set_paused(bool paused, std::function<void(Result<void>)> done) {
    player_.played[index_].pauses.push_back(paused);
    done({});
}

// Speaks at once: 100 samples at 1000 Hz (a tenth of a second) for each byte
// of the text, or fails for the text "falha".
class FakeSpeech final : public BackgroundSpeech {
  public:
    void synthesize(SpeechRequest request, std::function<void(Result<PcmSound>)> done) override {
        // Recorded before the failure check, so a refused sentence is listed too.
        requests.push_back(request);
        if (request.text == "falha") {
            done(Error{"sem voz"});
            return;
        }
        PcmSound sound;
        sound.sample_rate = 1000;
        // Counts bytes and not letters: "Maria" gives 500 samples, which is the duration of 0.5
        // expected below.
        sound.samples.resize(request.text.size() * 100);
        done(std::move(sound));
    }
    std::vector<SpeechRequest> requests;
};

// An answer as one JSON value: the reply, "nothing", or {"error": text}.
json answer_of(const CommandResult& result) {
    // The error has to be ruled out first. A success may still hold no reply, and that becomes
    // "nothing", which a test can tell from a missing answer.
    if (!result) return {{"error", result.error().message}};
    return result.value() ? *result.value() : json("nothing");
}

// Has the shape answer_of gives an error, so the two can be compared directly.
json refused(const std::string& text) {
    return {{"error", text}};
}

// One second of sound: 4000 samples shared by two channels at 2000 Hz. That is the format the fake
// player's prepare gives to speech.
PcmSound chime() {
    PcmSound sound;
    sound.sample_rate = 2000;
    sound.channels = 2;
    sound.samples.resize(2 * 2000);
    return sound;
}

// PageSounds owns both fakes, and the fixture keeps plain pointers to them for looking inside.
// Those pointers are good only as long as the first PageSounds lives; a test that replaces or
// resets it must not use them afterwards.
class PageSoundsTest : public ::testing::Test {
  protected:
    PageSoundsTest() {
        // Two audio files and a page that is no sound. The short contents serve to tell the files
        // apart when they reach the decoder.
        assets_.add("/index.html", "<html></html>")
            .add("/ding.mp3", "mp3")
            .add("/outro.wav", "wav");
        auto player = std::make_unique<FakePlayer>();
        auto speech = std::make_unique<FakeSpeech>();
        // Taken before the fakes are moved into PageSounds, as the unique pointers are empty after
        // that.
        player_ = player.get();
        speech_ = speech.get();
        sounds_ = std::make_unique<PageSounds>(assets_.view(), std::move(player), std::move(speech),
                                               log_path_);
    }

    // Asks for `name`; the answer is there once the sounds gave it.
    std::shared_ptr<std::optional<json>> ask(const std::string& name, const json& args) {
        // Shared with the callback, because an answer may come long after this function has
        // returned. An empty optional means that no answer has come yet.
        auto answer = std::make_shared<std::optional<json>>();
        sounds_->call(name, args, [answer](CommandResult result) { *answer = answer_of(result); });
        return answer;
    }
    // Asks for `name` and returns what it answered at once.
    json call(const std::string& name, const json& args) {
        auto answer = ask(name, args);
        EXPECT_TRUE(answer->has_value()) << name << " did not answer at once";
        return answer->value_or(json("no answer"));
    }

    // A sentence spoken and playing; returns its playback id.
    std::uint32_t playing_sentence(const std::string& text = "Maria") {
        const json spoken = call("speech:synthesize", {{"text", text}});
        auto started = ask("sound:play", {{"sound", spoken["sound"]}});
        // PageSounds answers the play only when the sound begins, so the start has to be reported
        // by hand. The newest record is the one just asked for.
        player_->played.back().handlers.started();
        EXPECT_TRUE(started->has_value());
        return started->value()["playback"].get<std::uint32_t>();
    }

    // Members are destroyed in reverse order, so the assets, declared first, outlive the
    // PageSounds that was given a view of them.
    FixtureAssets assets_;
    std::string log_path_;
    FakePlayer* player_ = nullptr;
    FakeSpeech* speech_ = nullptr;
    std::unique_ptr<PageSounds> sounds_;
};

// The messages for a missing or mistyped text are taken from string_argument itself, so its
// wording can change without touching this table. A playback given as the text "3" is refused like
// one that is absent. Stopping an unknown playback is no error, whereas waiting for, pausing or
// resuming one is.
TEST_F(PageSoundsTest, AnswersEachCommandOnAFreshPage) {
    const struct {
        const char* name;
        json args;
        json output;
    } cases[] = {
        {"speech:synthesize", {{"text", "Maria"}}, {{"sound", 1}, {"duration", 0.5}}},
        {"speech:synthesize", {{"text", "falha"}}, refused("sem voz")},
        {"speech:synthesize", json::object(),
         refused(string_argument(json::object(), "text", "speech:synthesize").error().message)},
        {"speech:synthesize",
         {{"text", 7}},
         refused(string_argument({{"text", 7}}, "text", "speech:synthesize").error().message)},
        {"sound:play", {{"sound", 7U}}, refused("no such sound")},
        {"sound:play", json::object(),
         refused(string_argument(json::object(), "source", "sound:play").error().message)},
        {"sound:play", {{"source", "/index.html"}}, refused("no such sound: /index.html")},
        {"sound:play", {{"source", "/falta.mp3"}}, refused("no such sound: /falta.mp3")},
        {"sound:wait", {{"playback", 3U}}, refused("no such playback")},
        {"sound:wait", {{"playback", "3"}}, refused("no such playback")},
        {"sound:wait", json::object(), refused("no such playback")},
        {"sound:stop", {{"playback", 3U}}, "nothing"},
        {"sound:stop", json::object(), "nothing"},
        {"sound:pause", {{"playback", 3U}}, refused("no such playback")},
        {"sound:resume", json::object(), refused("no such playback")},
        {"sound:volume", json::object(),
         refused("Command sound:volume is not implemented by this shell")},
    };
    for (const auto& row : cases) {
        // A new PageSounds for each row makes ids start at 1 again and keeps one row from
        // affecting the next. It also destroys the fakes that player_ and speech_ point to, so
        // this test must not touch them.
        sounds_ = std::make_unique<PageSounds>(assets_.view(), std::make_unique<FakePlayer>(),
                                               std::make_unique<FakeSpeech>());
        EXPECT_EQ(call(row.name, row.args), row.output) << row.name << " " << row.args.dump();
    }
}

TEST_F(PageSoundsTest, TheSpeechGetsThePagesVoiceSettingsOrTheDefaults) {
    call("speech:synthesize",
         {{"text", "Sala"}, {"lang", "en-US"}, {"rate", 1.5}, {"pitch", 0.5}, {"volume", 0.25}});
    // A setting of the wrong type is treated like a missing one: the default is used and the
    // sentence is still spoken.
    call("speech:synthesize", {{"text", "Sala"}, {"lang", 3}, {"rate", "rápido"}});
    ASSERT_EQ(speech_->requests.size(), 2U);
    const SpeechRequest& given = speech_->requests[0];
    EXPECT_EQ(given.lang, "en-US");
    EXPECT_EQ(given.rate, 1.5);
    EXPECT_EQ(given.pitch, 0.5);
    EXPECT_EQ(given.volume, 0.25);
    const SpeechRequest& defaults = speech_->requests[1];
    EXPECT_EQ(defaults.lang, "pt-BR");
    EXPECT_EQ(defaults.rate, 1.0);
    EXPECT_EQ(defaults.pitch, 1.0);
    EXPECT_EQ(defaults.volume, 1.0);
}

TEST_F(PageSoundsTest, ASentencePlaysOnceInTheOutputsFormatAndAnswersWhenItBegins) {
    const json spoken = call("speech:synthesize", {{"text", "Maria"}});
    auto started = ask("sound:play", {{"sound", spoken["sound"]}});
    ASSERT_EQ(player_->played.size(), 1U);
    // The speech came at 1000 Hz, so 2000 shows that it went through prepare before it was played.
    EXPECT_EQ(player_->played[0].sound->sample_rate, 2000) << "the sentence was not prepared";
    EXPECT_FALSE(started->has_value()) << "answered before the sound began";
    player_->played[0].handlers.started();
    ASSERT_TRUE(started->has_value());
    // Sounds and playbacks share one row of numbers: the sentence took 1, so its playback is 2.
    EXPECT_EQ(**started, (json{{"playback", 2}, {"duration", 0.5}}));
    // Playing a sentence uses it up, so its id is unknown from then on.
    EXPECT_EQ(call("sound:play", {{"sound", spoken["sound"]}}), refused("no such sound"));

    auto waited = ask("sound:wait", {{"playback", 2U}});
    EXPECT_FALSE(waited->has_value());
    player_->played[0].handlers.ended({});
    ASSERT_TRUE(waited->has_value());
    EXPECT_EQ(**waited, "nothing");
    // The end was handed to the first wait, and the playback is forgotten with it.
    EXPECT_EQ(call("sound:wait", {{"playback", 2U}}), refused("no such playback"));
}

// Both sounds end before anyone waits. Each result, good or bad, is kept for one wait; a second
// wait for the same playback is refused.
TEST_F(PageSoundsTest, AnEndIsKeptForTheWaitThatComesAfterIt) {
    const std::uint32_t good = playing_sentence();
    const std::uint32_t bad = playing_sentence();
    // The records are counted from 0 in the order of the plays, unlike the ids, which sentences
    // use up as well.
    player_->played[0].handlers.ended({});
    player_->played[1].handlers.ended(Error{"a saída falhou"});
    EXPECT_EQ(call("sound:wait", {{"playback", good}}), "nothing");
    EXPECT_EQ(call("sound:wait", {{"playback", bad}}), refused("a saída falhou"));
    EXPECT_EQ(call("sound:wait", {{"playback", good}}), refused("no such playback"));
}

TEST_F(PageSoundsTest, ASoundThatCannotBeginAnswersThePlayWithTheCause) {
    const json spoken = call("speech:synthesize", {{"text", "Maria"}});
    auto started = ask("sound:play", {{"sound", spoken["sound"]}});
    // The sound ends without having started, so the play is still unanswered and the error goes
    // there. Nothing is kept for a later wait, as the page never learned the playback's id.
    player_->played[0].handlers.ended(Error{"sem saída de som"});
    ASSERT_TRUE(started->has_value());
    EXPECT_EQ(**started, refused("sem saída de som"));
    EXPECT_EQ(call("sound:wait", {{"playback", 2U}}), refused("no such playback"));
}

// Whoever is waiting must get an answer, or the page would wait forever. It is an error and not
// "nothing", so that a stopped sound can be told from one that played to its end. After a stop no
// result is kept.
TEST_F(PageSoundsTest, StopSilencesTheSoundAndTellsWhoWaits) {
    const std::uint32_t id = playing_sentence();
    auto waited = ask("sound:wait", {{"playback", id}});
    EXPECT_EQ(call("sound:stop", {{"playback", id}}), "nothing");
    EXPECT_TRUE(player_->played[0].silenced);
    ASSERT_TRUE(waited->has_value());
    EXPECT_EQ(**waited, refused("the sound was stopped"));
    EXPECT_EQ(call("sound:wait", {{"playback", id}}), refused("no such playback"));
}

TEST_F(PageSoundsTest, PauseAndResumeReachThePlaybackUntilItEnds) {
    const std::uint32_t id = playing_sentence();
    EXPECT_EQ(call("sound:pause", {{"playback", id}}), "nothing");
    EXPECT_EQ(call("sound:resume", {{"playback", id}}), "nothing");
    EXPECT_EQ(player_->played[0].pauses, (std::vector<bool>{true, false}));
    player_->played[0].handlers.ended({});
    // Nothing has waited for this playback yet, but an ended sound can no longer be paused,
    // although its result may still be there.
    EXPECT_EQ(call("sound:pause", {{"playback", id}}), refused("no such playback"));
}

TEST_F(PageSoundsTest, WhenThePageGoesItsSoundsStopAndItsSentencesAreForgotten) {
    const std::uint32_t id = playing_sentence();
    auto waited = ask("sound:wait", {{"playback", id}});
    // A sentence that was made but never played, to show that stop_all drops those too and not
    // just the sounds under way.
    const json waiting = call("speech:synthesize", {{"text", "João"}});
    sounds_->stop_all();
    EXPECT_TRUE(player_->played[0].silenced);
    ASSERT_TRUE(waited->has_value());
    EXPECT_EQ(**waited, refused("the sound was stopped"));
    EXPECT_EQ(call("sound:play", {{"sound", waiting["sound"]}}), refused("no such sound"));
}

// With five sentences waiting, the first is dropped to make room for the fifth, so a page that
// never plays its sentences cannot pile them up.
TEST_F(PageSoundsTest, OnlyTheNewestFourSentencesWaitToBePlayed) {
    std::vector<json> ids;
    for (const char* text : {"a", "b", "c", "d", "e"}) {
        ids.push_back(call("speech:synthesize", {{"text", text}})["sound"]);
    }
    EXPECT_EQ(call("sound:play", {{"sound", ids[0]}}), refused("no such sound"));
    for (std::size_t i = 1; i < ids.size(); ++i) {
        auto started = ask("sound:play", {{"sound", ids[i]}});
        // A refusal would have come at once, so a missing answer means that the sentence was
        // accepted and waits for its sound to begin.
        EXPECT_FALSE(started->has_value()) << i;
    }
    EXPECT_EQ(player_->played.size(), 4U);
}

// The name with and without the leading slash means the same file, so the second request joins the
// decoding already under way.
TEST_F(PageSoundsTest, AFileIsDecodedOnceForEveryoneWhoAskedAndKept) {
    auto first = ask("sound:play", {{"source", "ding.mp3"}});
    auto second = ask("sound:play", {{"source", "/ding.mp3"}});
    ASSERT_EQ(player_->decodings.size(), 1U);
    EXPECT_EQ(player_->decodings[0].encoded, testing_support::bytes_of("mp3"));
    // One decoded sound answers both requests, and each gets a playback of its own.
    player_->decodings[0].done(chime());
    ASSERT_EQ(player_->played.size(), 2U);
    for (auto& played : player_->played) played.handlers.started();
    // A file takes no sound id, so the playbacks are numbered from 1 here.
    EXPECT_EQ(**first, (json{{"playback", 1}, {"duration", 1.0}}));
    EXPECT_EQ(**second, (json{{"playback", 2}, {"duration", 1.0}}));
    auto again = ask("sound:play", {{"source", "/ding.mp3"}});
    EXPECT_EQ(player_->decodings.size(), 1U) << "the decoded file was not kept";
    EXPECT_EQ(player_->played.size(), 3U);
}

// A failure is passed to whoever asked but not remembered, so the next request starts a new
// decoding instead of repeating the old error.
TEST_F(PageSoundsTest, AFileThatCannotBeDecodedIsTriedAgainLater) {
    auto first = ask("sound:play", {{"source", "/ding.mp3"}});
    player_->decodings[0].done(Error{"não é um som"});
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(**first, refused("não é um som"));
    auto second = ask("sound:play", {{"source", "/ding.mp3"}});
    EXPECT_EQ(player_->decodings.size(), 2U);
}

// The page among the assets is left out, and the audio files are decoded in the order in which
// they were added.
TEST_F(PageSoundsTest, DecodingTheFilesAheadTakesOnlyTheAudioOnes) {
    sounds_->decode_files();
    ASSERT_EQ(player_->decodings.size(), 2U);
    EXPECT_EQ(player_->decodings[0].encoded, testing_support::bytes_of("mp3"));
    EXPECT_EQ(player_->decodings[1].encoded, testing_support::bytes_of("wav"));
}

TEST_F(PageSoundsTest, AnswersThatComeAfterThePageSoundsAreGoneAreDropped) {
    auto started = ask("sound:play", {{"source", "/ding.mp3"}});
    // Moved out first, because the reset destroys the player together with the requests it
    // recorded. The handler then runs with no PageSounds behind it, as a slow decoder's could, and
    // must do nothing.
    auto decoding = std::move(player_->decodings[0].done);
    sounds_.reset();
    decoding(chime());
    EXPECT_FALSE(started->has_value());
}

TEST(PageSoundsLog, EachSentenceIsAppendedOnlyWhenALogIsNamed) {
    const auto path =
        (std::filesystem::temp_directory_path() / "vorlane-page-sounds-test.log").string();
    // The log is appended to, so lines left by an earlier run would spoil the count.
    std::remove(path.c_str());
    // The first round has no log path and the second names the file; the single line expected
    // below belongs to the second.
    for (const std::string& log : {std::string(), path}) {
        PageSounds sounds(AssetSetView{}, std::make_unique<FakePlayer>(),
                          std::make_unique<FakeSpeech>(), log);
        sounds.call("speech:synthesize", {{"text", "Maria da Silva"}}, [](const CommandResult&) {});
    }
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const auto tab = line.find('\t');
    // Without a tab the position arithmetic below would wrap round and take the whole line as the
    // sentence.
    ASSERT_NE(tab, std::string::npos);
    // The number before the tab is in milliseconds since 1970. A clock that counts from the start
    // of the machine would give a far smaller one.
    EXPECT_GT(std::stoll(line.substr(0, tab)), 1'600'000'000'000LL) << "not a wall-clock time";
    EXPECT_EQ(line.substr(tab + 1), "Maria da Silva");
    EXPECT_FALSE(std::getline(in, line)) << "more lines than sentences";
    std::remove(path.c_str());
}

}  // namespace
}  // namespace vorlane
