#include "espeak_speech_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pcm_analysis.hpp"

namespace vorlane::gtk {
namespace {

constexpr const char* kAnnouncement =
    "Atenção paciente: Maria da Silva. Comparecer ao: CONSULTÓRIO MÉDICO";

// One engine for the whole run, as in the shell: libespeak-ng is initialised
// once per process.
EspeakSpeechEngine* shared_engine() {
    static const std::unique_ptr<EspeakSpeechEngine> engine = [] {
        auto created = EspeakSpeechEngine::create();
        if (!created.ok()) {
            std::fprintf(stderr, "%s\n", created.error().message.c_str());
            return std::unique_ptr<EspeakSpeechEngine>();
        }
        return std::move(created).value();
    }();
    return engine.get();
}

class EspeakSpeechEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(shared_engine(), nullptr); }

    // libespeak-ng carries a little timing state from one synthesis into the
    // next (pauses follow the previous rate for a while), so each request is
    // made twice and the second, steady result is the one compared; the panel
    // speaks with one rate all day and always hears the steady form.
    static Pcm speak(const std::string& text, double rate = 1.0, const std::string& lang = "pt-BR",
                     double pitch = 1.0, double volume = 1.0) {
        const SpeechRequest request{text, lang, rate, pitch, volume};
        (void)shared_engine()->synthesize(request);
        auto sound = shared_engine()->synthesize(request);
        EXPECT_TRUE(sound.ok()) << (sound.ok() ? "" : sound.error().message);
        if (!sound.ok()) return {};
        EXPECT_EQ(sound.value().channels, 1) << "the engine's speech is mono";
        return Pcm{sound.value().sample_rate, std::move(sound).release_value().samples};
    }
};

TEST_F(EspeakSpeechEngineTest, AnnouncementBecomesAudibleSpeechOfPlausibleLength) {
    const Pcm pcm = speak(kAnnouncement, 1.1);
    EXPECT_EQ(pcm.sample_rate, shared_engine()->sample_rate());
    std::printf("  announcement: %.2f s, RMS %.0f\n", pcm.seconds(), pcm.rms());
    // Eleven words at about 190 words a minute, plus pauses at the stops.
    EXPECT_GT(pcm.seconds(), 2.5);
    EXPECT_LT(pcm.seconds(), 9.0);
    EXPECT_GT(pcm.rms(), 500.0);
}

TEST_F(EspeakSpeechEngineTest, HigherRateGivesShorterAudio) {
    const double normal = speak(kAnnouncement, 1.0).seconds();
    const double fast = speak(kAnnouncement, 2.0).seconds();
    const double slow = speak(kAnnouncement, 0.5).seconds();
    std::printf("  rate 0.5: %.2f s, rate 1: %.2f s, rate 2: %.2f s\n", slow, normal, fast);
    EXPECT_LT(fast, normal * 0.75);
    EXPECT_GT(slow, normal * 1.3);
}

TEST_F(EspeakSpeechEngineTest, AccentsReachTheVoice) {
    const std::pair<const char*, const char*> spellings[] = {
        {"Atenção", "Atencao"},
        {"CONSULTÓRIO", "CONSULTORIO"},
        {"Comparecer ao: CONSULTÓRIO MÉDICO", "Comparecer ao: CONSULTORIO MEDICO"},
    };
    for (const auto& [accented, plain] : spellings) {
        SCOPED_TRACE(accented);
        const Pcm with_accents = speak(accented);
        const Pcm without = speak(plain);
        EXPECT_GT(with_accents.rms(), 500.0);
        EXPECT_FALSE(sounds_alike(with_accents, without))
            << "envelope correlation " << envelope_correlation(with_accents, without);
    }
}

TEST_F(EspeakSpeechEngineTest, SameRequestSoundsAlike) {
    // The comparisons of the other tests only mean something if repeating a
    // request is recognised as the same audio.
    const Pcm first = speak(kAnnouncement);
    const Pcm second = speak(kAnnouncement);
    EXPECT_TRUE(sounds_alike(first, second))
        << "envelope correlation " << envelope_correlation(first, second);
}

TEST_F(EspeakSpeechEngineTest, UnknownLanguageFallsBackToBrazilianPortuguese) {
    const Pcm brazilian = speak("Sala de triagem", 1.0, "pt-BR");
    for (const char* lang : {"xx-YY", "", "pt_br", "PT-BR"}) {
        EXPECT_TRUE(sounds_alike(speak("Sala de triagem", 1.0, lang), brazilian)) << lang;
    }
    EXPECT_FALSE(sounds_alike(speak("Sala de triagem", 1.0, "en-US"), brazilian));
}

TEST_F(EspeakSpeechEngineTest, VolumeAndPitchAreApplied) {
    const Pcm normal = speak("Sala de triagem");
    const Pcm quiet = speak("Sala de triagem", 1.0, "pt-BR", 1.0, 0.2);
    const Pcm high = speak("Sala de triagem", 1.0, "pt-BR", 2.0, 1.0);
    std::printf("  RMS normal %.0f, quiet %.0f\n", normal.rms(), quiet.rms());
    EXPECT_LT(quiet.rms(), normal.rms() * 0.5);
    const Pcm low = speak("Sala de triagem", 1.0, "pt-BR", 0.2, 1.0);
    std::printf("  median pitch low %.0f Hz, normal %.0f Hz, high %.0f Hz\n", low.median_pitch_hz(),
                normal.median_pitch_hz(), high.median_pitch_hz());
    EXPECT_GT(high.median_pitch_hz(), normal.median_pitch_hz() * 1.15);
    EXPECT_LT(low.median_pitch_hz(), normal.median_pitch_hz() * 0.9);
}

TEST_F(EspeakSpeechEngineTest, OutOfRangeParametersAreClamped) {
    // Whatever the page sends, the engine answers with audio instead of failing.
    const double values[] = {0.0, -3.0, 1e9, std::nan(""), INFINITY};
    for (const double value : values) {
        SCOPED_TRACE(value);
        EXPECT_GT(speak("Maria", value, "pt-BR", value, 1.0).seconds(), 0.1);
    }
}

TEST(EspeakVoiceName, MapsLanguageTags) {
    const std::pair<const char*, const char*> cases[] = {
        {"pt-BR", "pt-br"}, {"PT_br", "pt-br"}, {"en-US", "en-us"}, {"pt", "pt"}, {"", ""},
    };
    for (const auto& [tag, voice] : cases) {
        EXPECT_EQ(espeak_voice_name_for(tag), voice) << tag;
    }
}

}  // namespace
}  // namespace vorlane::gtk
