/*
 * Plays generated tones through a real GstSoundPlayer and checks what it reports and when. A test
 * passes `Reports::handlers()` to `play`, turns the GLib main context with `run_until`, and then
 * compares the recorded times, all taken from one monotonic clock. `playing_streams` adds an
 * outside view by asking the sound server itself. The NullSink tests need a server that pactl can
 * reach and that plays nothing else, while the NoSoundServer tests need playback to fail, so the
 * two groups want different surroundings. The Decoding tests check samples without playing them.
 */
#include "gst_sound_player.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gst_setup.hpp"
#include "page_sounds.hpp"
#include "speech_task.hpp"

namespace vorlane::gtk {
namespace {

// `seconds` of a 440 Hz tone at `rate`, mono.
PcmSound mono_tone(double seconds, int rate) {
    PcmSound sound;
    sound.sample_rate = rate;
    // A fraction of a sample is dropped: 1.5 s at 22050 gives 33075 samples.
    sound.samples.resize(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < sound.samples.size(); ++i) {
        // The peak of 8000 is about a quarter of the 16-bit range; the test of `prepare` expects
        // to find it again after conversion.
        sound.samples[i] = static_cast<std::int16_t>(
            8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
    }
    return sound;
}

// The same tone in the output's format, as the player's sounds reach it.
std::shared_ptr<const PcmSound> tone(double seconds) {
    const PcmSound mono = mono_tone(seconds, kOutputRate);
    auto sound = std::make_shared<PcmSound>();
    sound->sample_rate = kOutputRate;
    sound->channels = kOutputChannels;
    // Channels are interleaved, so each mono sample is written once per channel and the length in
    // seconds stays the same.
    for (const auto sample : mono.samples)
        sound->samples.insert(sound->samples.end(), kOutputChannels, sample);
    return sound;
}

double now_seconds() {
    return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC;
}

// Runs the main context until `done` holds or `limit` seconds have passed.
template <typename Done>
void run_until(Done done, double limit) {
    // The context is turned without blocking and then given a 2 ms sleep, so the limit holds even
    // when no event arrives. Running out of time is not reported: callers must assert what they
    // waited for. A `done` that is always false simply waits out the limit while callbacks keep
    // running.
    const double end = now_seconds() + limit;
    while (!done() && now_seconds() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
}

// What one playback reported, with the time of each report.
struct Reports {
    // An empty optional means that the report never came.
    std::optional<double> started;
    std::optional<double> ended;
    std::optional<Result<void>> outcome;
    // Counted because a second end report would only overwrite the optionals and go unnoticed.
    int ends = 0;

    // The handlers keep `this`, so a Reports must stay where it is and outlive its playback; the
    // tests declare it before the playback for that reason.
    PlaybackHandlers handlers() {
        return {[this] { started = now_seconds(); },
                [this](Result<void> result) {
                    ended = now_seconds();
                    outcome = std::move(result);
                    ++ends;
                }};
    }
};

std::unique_ptr<GstSoundPlayer> make_player() {
    return GstSoundPlayer::create();
}

// The number of streams the sound server is playing now.
int playing_streams() {
    gchar* out = nullptr;
    if (!g_spawn_command_line_sync("pactl list short sink-inputs", &out, nullptr, nullptr,
                                   nullptr)) {
        // Not a possible count, so a pactl that cannot be started fails the comparisons with 0 and
        // 1.
        return -1;
    }
    int lines = 0;
    // pactl prints one line per stream, whichever program owns it, so another program's sound
    // would be counted too.
    for (const gchar* c = out; *c; ++c) lines += *c == '\n';
    g_free(out);
    return lines;
}

TEST(NullSink, PlaysTheSoundToItsEndAndReportsIt) {
    auto player = make_player();
    ASSERT_TRUE(player);
    Reports reports;
    // Taken before `play`, so the measured time includes the start-up delay. That can only
    // lengthen it, which is why the test below sets a lower bound alone.
    const double begun = now_seconds();
    auto playback = player->play(tone(0.6), reports.handlers());
    run_until([&] { return reports.ended.has_value(); }, 15);
    ASSERT_TRUE(reports.started) << "the sound never began";
    ASSERT_TRUE(reports.ended) << "the sound never ended";
    ASSERT_TRUE(reports.outcome->ok()) << reports.outcome->error().message;
    EXPECT_LE(*reports.started, *reports.ended);
    // It plays in real time: not before its length has passed.
    EXPECT_GE(*reports.ended - begun, 0.55);
    // Nothing more is reported afterwards.
    run_until([] { return false; }, 0.3);
    EXPECT_EQ(reports.ends, 1);
    std::printf("start %.3f s, end %.3f s after play\n", *reports.started - begun,
                *reports.ended - begun);
}

TEST(NullSink, DestroyingThePlaybackSilencesItAtOnce) {
    auto player = make_player();
    ASSERT_TRUE(player);
    Reports reports;
    auto playback = player->play(tone(5), reports.handlers());
    run_until([&] { return reports.started.has_value(); }, 10);
    ASSERT_TRUE(reports.started);
    // Shows that the stream is visible to pactl at all; without this, the zero below would prove
    // nothing.
    EXPECT_EQ(playing_streams(), 1);
    playback.reset();
    // The main context is not turned between the reset and this count, so the destructor itself
    // must have silenced the stream before returning.
    EXPECT_EQ(playing_streams(), 0) << "the sound server still plays the stopped sound";
    run_until([] { return false; }, 0.3);
    EXPECT_FALSE(reports.ended) << "a stopped playback reports nothing";
}

TEST(NullSink, PauseHoldsTheSoundAndResumeFinishesIt) {
    auto player = make_player();
    ASSERT_TRUE(player);
    Reports reports;
    const double begun = now_seconds();
    auto playback = player->play(tone(0.8), reports.handlers());
    run_until([&] { return reports.started.has_value(); }, 10);
    ASSERT_TRUE(reports.started);
    std::optional<Result<void>> paused;
    playback->set_paused(true, [&](Result<void> result) { paused = std::move(result); });
    run_until([&] { return paused.has_value(); }, 5);
    ASSERT_TRUE(paused && paused->ok());
    // Longer than the whole 0.8 s tone, so a sound that was not really held would have ended by
    // now.
    run_until([] { return false; }, 1.0);
    EXPECT_FALSE(reports.ended) << "a held sound does not end";
    std::optional<Result<void>> resumed;
    playback->set_paused(false, [&](Result<void> result) { resumed = std::move(result); });
    run_until([&] { return reports.ended.has_value(); }, 15);
    ASSERT_TRUE(resumed && resumed->ok());
    ASSERT_TRUE(reports.outcome && reports.outcome->ok());
    // 0.8 s of sound and 1.0 s of holding make 1.8 s, less 0.1 s of slack.
    EXPECT_GE(*reports.ended - begun, 1.7);
}

TEST(NullSink, SoundsPlayedOneDuringAnotherShareOneStreamAndKeepTheirSpacing) {
    auto player = make_player();
    ASSERT_TRUE(player);
    Reports first;
    Reports second;
    Reports third;
    // Long enough to be still playing while both short sounds come and go.
    auto long_sound = player->play(tone(4), first.handlers());
    run_until([&] { return first.started.has_value(); }, 10);
    ASSERT_TRUE(first.started);
    // Two short sounds while the long one plays, some time apart.
    const double second_asked = now_seconds();
    auto short_sound = player->play(tone(0.4), second.handlers());
    // The wait is longer than the 0.4 s sound, so the third is asked for after the second's own
    // length has passed.
    run_until([] { return false; }, 0.5);
    const double third_asked = now_seconds();
    auto last_sound = player->play(tone(0.4), third.handlers());
    run_until([&] { return second.started && third.started; }, 10);
    ASSERT_TRUE(second.started && third.started);
    EXPECT_EQ(playing_streams(), 1) << "each sound opened a stream of its own";
    run_until([&] { return first.ended && second.ended && third.ended; }, 15);
    for (const Reports* reports : {&first, &second, &third}) {
        ASSERT_TRUE(reports->outcome && reports->outcome->ok());
    }
    // The third sound is heard as long after the second as it was asked for.
    // The reports are read from the output's clock every 20 ms, so the
    // bounds leave room for that and for a busy machine; the recording of the
    // real shell checks the spacing closely.
    const double asked = third_asked - second_asked;
    // A delay common to both sounds cancels out: asked for at 1.0 and 1.5 s and started at 1.2 and
    // 1.7 s, they are 0.5 s apart either way.
    const double heard = *third.started - *second.started;
    EXPECT_NEAR(heard, asked, 0.1);
    EXPECT_NEAR(*second.ended - *second.started, 0.4, 0.2);
    // Both were heard while the long sound still played.
    EXPECT_LT(*third.started, *first.ended);
    run_until([] { return false; }, 0.3);
    for (const Reports* reports : {&first, &second, &third}) EXPECT_EQ(reports->ends, 1);
    std::printf("asked %.3f s apart, heard %.3f s apart\n", asked, heard);
}

TEST(NullSink, StoppingOneOfTwoSoundsLetsTheOtherPlayToItsEnd) {
    auto player = make_player();
    ASSERT_TRUE(player);
    Reports kept;
    Reports stopped;
    auto playing = player->play(tone(1.2), kept.handlers());
    // The sound to be stopped is the longer one, so it is still playing when it is dropped and
    // cannot have ended by itself.
    auto cancelled = player->play(tone(3), stopped.handlers());
    run_until([&] { return kept.started && stopped.started; }, 10);
    ASSERT_TRUE(kept.started && stopped.started);
    cancelled.reset();
    run_until([&] { return kept.ended.has_value(); }, 10);
    ASSERT_TRUE(kept.outcome && kept.outcome->ok());
    // Accepts 1.05 to 1.65 s for the 1.2 s tone: stopping the other sound must neither cut this
    // one short nor hold it up.
    EXPECT_NEAR(*kept.ended - *kept.started, 1.2 + 0.15, 0.3);
    EXPECT_FALSE(stopped.ended) << "a stopped playback reports nothing";
}

// Closing may lag behind the end report, so the stream count is polled for up to 10 s instead of
// being demanded at once.
TEST(NullSink, TheStreamClosesWhenTheSoundsAreOver) {
    auto player = make_player();
    ASSERT_TRUE(player);
    Reports reports;
    auto playback = player->play(tone(0.3), reports.handlers());
    run_until([&] { return reports.ended.has_value(); }, 10);
    ASSERT_TRUE(reports.outcome && reports.outcome->ok());
    playback.reset();
    // An idle panel keeps no stream open, so it costs nothing.
    run_until([] { return playing_streams() == 0; }, 10);
    // Counted again because the wait above also returns when its time is up.
    EXPECT_EQ(playing_streams(), 0);
}

TEST(NullSink, ThePagesSoundsStopWhenThePageGoesAway) {
    PageSounds sounds(AssetSetView{}, make_player(), std::make_unique<BackgroundEspeak>());
    // The answer is shared between the callback and the test, so it stays valid whichever lets go
    // first. It is empty until the command has been answered.
    auto ask = [&](const std::string& name, const nlohmann::json& args) {
        auto answer = std::make_shared<std::optional<CommandResult>>();
        sounds.call(name, args, [answer](CommandResult result) { *answer = std::move(result); });
        return answer;
    };
    auto spoken = ask("speech:synthesize", {{"text",
                                             "Atenção paciente: Maria da Silva. "
                                             "Comparecer ao: SALA DE TRIAGEM"}});
    run_until([&] { return spoken->has_value(); }, 30);
    ASSERT_TRUE(*spoken && (*spoken)->ok());
    // Each command feeds the next: synthesis answers with a `sound`, playing that answers with a
    // `playback`, and waiting takes the `playback`.
    auto playing = ask("sound:play", {{"sound", (*(*spoken)->value())["sound"]}});
    run_until([&] { return playing->has_value(); }, 10);
    ASSERT_TRUE(*playing && (*playing)->ok()) << (*playing)->error().message;
    auto ending = ask("sound:wait", {{"playback", (*(*playing)->value())["playback"]}});
    EXPECT_EQ(playing_streams(), 1);
    // A reload or a new web process: the old page's speech is not heard over
    // the new page, and whoever still waits for it hears that it stopped.
    sounds.stop_all();
    EXPECT_EQ(playing_streams(), 0) << "the old page's sound still plays";
    // The context has not been turned since `stop_all`, so the waiting command must have been
    // answered from inside that call.
    ASSERT_TRUE(ending->has_value());
    EXPECT_FALSE((*ending)->ok());
}

TEST(NoSoundServer, PlaybackEndsWithAnErrorWithoutStarting) {
    auto player = make_player();
    ASSERT_TRUE(player);
    Reports reports;
    const double begun = now_seconds();
    // `play` still returns normally here; the failure is expected through the end handler, with no
    // start reported before it.
    auto playback = player->play(tone(0.5), reports.handlers());
    run_until([&] { return reports.ended.has_value(); }, 15);
    ASSERT_TRUE(reports.ended);
    EXPECT_FALSE(reports.started);
    ASSERT_FALSE(reports.outcome->ok());
    EXPECT_FALSE(reports.outcome->error().message.empty());
    // Within the start limit, as the page's announcement queue expects.
    EXPECT_LE(*reports.ended - begun, GstSoundPlayer::kStartLimitMs / 1000.0 + 1);
    run_until([] { return false; }, 0.3);
    EXPECT_EQ(reports.ends, 1);
}

TEST(NoSoundServer, ANamedOutputThatDoesNotExistFailsToo) {
    // The missing sink is expected to show up as the outcome of a playback, not as a failure to
    // create the player.
    auto player = GstSoundPlayer::create("vorlane-no-such-sink");
    Reports reports;
    auto playback = player->play(tone(0.2), reports.handlers());
    run_until([&] { return reports.ended.has_value(); }, 5);
    ASSERT_TRUE(reports.outcome);
    EXPECT_FALSE(reports.outcome->ok());
    EXPECT_FALSE(reports.started);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    // A file that cannot be opened gives an empty vector, which the caller has to check for.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns the callback into a plain return value by running the main context until the answer comes.
// Silence for 20 s becomes an Error, so a caller has only one Result to look at.
Result<PcmSound> decode(GstSoundPlayer& player, std::vector<std::uint8_t> bytes) {
    std::optional<Result<PcmSound>> decoded;
    player.decode(std::move(bytes), [&](Result<PcmSound> result) { decoded = std::move(result); });
    run_until([&] { return decoded.has_value(); }, 20);
    if (!decoded) return Error{"decoding never answered"};
    return std::move(*decoded);
}

TEST(Decoding, ThePanelsChimeBecomesAboutASecondOfLoudSound) {
    auto player = make_player();
    ASSERT_TRUE(player);
    const auto bytes = read_file(VORLANE_CHIME_FILE);
    ASSERT_FALSE(bytes.empty());
    auto sound = decode(*player, bytes);
    ASSERT_TRUE(sound.ok()) << sound.error().message;
    EXPECT_GT(sound.value().sample_rate, 8000);
    EXPECT_GE(sound.value().channels, 1);
    // Accepts 0.6 to 1.6 s.
    EXPECT_NEAR(sound.value().seconds(), 1.1, 0.5);
    double peak = 0;
    // The loudest sample of any channel, in either direction; a decoder that gave silence of the
    // right length would fail on this.
    for (auto sample : sound.value().samples) peak = std::max(peak, std::abs(double(sample)));
    EXPECT_GT(peak, 5000);
}

TEST(Decoding, SpeechIsBroughtToTheOutputsFormatAtItsOwnLength) {
    auto player = make_player();
    ASSERT_TRUE(player);
    std::optional<Result<PcmSound>> prepared;
    // The input is mono at 22050 Hz and the result must carry the output's rate and channel count.
    player->prepare(mono_tone(1.5, 22050),
                    [&](Result<PcmSound> result) { prepared = std::move(result); });
    run_until([&] { return prepared.has_value(); }, 20);
    ASSERT_TRUE(prepared && prepared->ok()) << (prepared ? prepared->error().message : "");
    EXPECT_EQ(prepared->value().sample_rate, kOutputRate);
    EXPECT_EQ(prepared->value().channels, kOutputChannels);
    EXPECT_NEAR(prepared->value().seconds(), 1.5, 0.01);
    double peak = 0;
    for (auto sample : prepared->value().samples) peak = std::max(peak, std::abs(double(sample)));
    // Within 5 percent, 7600 to 8400: the conversion must leave the loudness as it was.
    EXPECT_NEAR(peak, 8000, 400);
}

TEST(Decoding, BytesThatAreNoSoundGiveAnError) {
    auto player = make_player();
    ASSERT_TRUE(player);
    const std::string text = "isto não é um som";
    // The text's bytes go in as if they were a sound file; the answer must be an error, not an
    // empty sound.
    auto sound = decode(*player, std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_FALSE(sound.ok());
}

}  // namespace
}  // namespace vorlane::gtk
