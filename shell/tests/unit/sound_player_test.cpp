/*
 * Builds WAV files in memory and checks what pcm_from_wav makes of them. The wav helper writes a
 * 44-byte header followed by 16-bit samples, and its parameters let a case change one header field
 * at a time. Good files must give back rate, channels and samples, and unsupported or damaged ones
 * must give a failed Result.
 */
#include "sound_player.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlane {
namespace {

// A canonical WAV header and data, with the fields a case wants to change.
std::vector<std::uint8_t> wav(std::vector<std::int16_t> samples, std::uint16_t channels = 1,
                              std::uint32_t rate = 22050, std::uint16_t bits = 16,
                              std::uint16_t format = 1) {
    std::vector<std::uint8_t> out;
    auto tag = [&](const char* text) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
    };
    auto le = [&](std::uint32_t value, int size) {
        // WAV numbers are little-endian, so the lowest byte goes first; 22050, or 0x5622, is
        // written as 22 56.
        for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    // Two bytes per sample whatever bits says, so the 8-bit case differs in its header and not in
    // its data.
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    tag("RIFF");
    // The RIFF size leaves out its own tag and size field: 44 header bytes minus 8 is 36, plus the
    // data.
    le(36 + data, 4);
    tag("WAVE");
    tag("fmt ");
    le(16, 4);
    le(format, 2);
    le(channels, 2);
    le(rate, 4);
    le(rate * channels * bits / 8, 4);
    le(channels * bits / 8, 2);
    le(bits, 2);
    tag("data");
    le(data, 4);
    for (auto sample : samples) le(static_cast<std::uint16_t>(sample), 2);
    return out;
}

TEST(PcmFromWav, ReadsTheSamplesOfTheSpeechEnginesFiles) {
    const auto sound = pcm_from_wav(wav({0, 1000, -1000, 32767, -32768}));
    ASSERT_TRUE(sound.ok()) << sound.error().message;
    EXPECT_EQ(sound.value().sample_rate, 22050);
    EXPECT_EQ(sound.value().channels, 1);
    EXPECT_EQ(sound.value().samples, (std::vector<std::int16_t>{0, 1000, -1000, 32767, -32768}));
    EXPECT_NEAR(sound.value().seconds(), 5.0 / 22050, 1e-9);
}

TEST(PcmFromWav, StereoCountsFramesForItsLength) {
    // 8000 samples in two channels are 4000 frames, which last half a second at 8000 frames per
    // second.
    const auto sound = pcm_from_wav(wav(std::vector<std::int16_t>(8000, 5), 2, 8000));
    ASSERT_TRUE(sound.ok());
    EXPECT_DOUBLE_EQ(sound.value().seconds(), 0.5);
}

TEST(PcmFromWav, RefusesWhatItCannotPlay) {
    auto truncated = wav({1, 2, 3});
    // Thirty bytes end inside the format chunk, before the data chunk begins.
    truncated.resize(30);
    auto not_riff = wav({1});
    not_riff[0] = 'X';
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"truncated header", truncated},
        {"not RIFF", not_riff},
        {"8-bit samples", wav({1}, 1, 22050, 8)},
        {"float samples", wav({1}, 1, 22050, 16, 3)},
        {"no channels", wav({1}, 0)},
        {"six channels", wav({1, 2, 3, 4, 5, 6}, 6)},
        {"no rate", wav({1}, 1, 0)},
    };
    for (const auto& row : cases) EXPECT_FALSE(pcm_from_wav(row.bytes).ok()) << row.name;
}

TEST(PcmFromWav, DataLongerThanTheFileIsCutToWhatIsThere) {
    auto bytes = wav({7, 8, 9, 10});
    // Eight data bytes become five: two whole samples and one odd byte, which is dropped. The
    // header still announces eight.
    bytes.resize(bytes.size() - 3);  // the last sample and a half are missing
    const auto sound = pcm_from_wav(bytes);
    ASSERT_TRUE(sound.ok());
    EXPECT_EQ(sound.value().samples, (std::vector<std::int16_t>{7, 8}));
}

}  // namespace
}  // namespace vorlane
