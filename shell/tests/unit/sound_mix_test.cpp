/*
 * Feeds short sounds into a SoundMix and compares the mixed samples number by number. A sound is
 * added under an id with a start frame, and every call to next moves the mix forward by the frames
 * it asks for. Progress, pausing and removal are then checked by id between such calls.
 */
#include "sound_mix.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vorlane {
namespace {

std::shared_ptr<const PcmSound> mono(std::vector<std::int16_t> samples) {
    auto sound = std::make_shared<PcmSound>();
    // The same rate as the mixes below, so one sample of the sound is one frame of the output.
    sound->sample_rate = 10;
    sound->samples = std::move(samples);
    return sound;
}

std::vector<std::int16_t> next(SoundMix& mix, std::size_t frames) {
    // Filled with -1 so that silence has to be written by the mix; frames it left untouched would
    // show up as -1.
    std::vector<std::int16_t> out(frames * mix.channels(), -1);
    mix.mix(out);
    return out;
}

TEST(SoundMix, PlacesEachSoundAtItsFrameAndAddsThemUp) {
    // In the overlapping row the first sound covers frames 1 to 4 and the second frames 2 and 3,
    // giving 10, 10+1, 10+2, 10. In the loud row 60000 exceeds 16 bits and is held at 32767.
    const struct {
        const char* name;
        std::vector<std::int16_t> first;
        std::uint64_t first_at;
        std::vector<std::int16_t> second;
        std::uint64_t second_at;
        std::vector<std::int16_t> heard;
    } cases[] = {
        {"one after another", {1, 2}, 0, {3, 4}, 3, {1, 2, 0, 3, 4, 0}},
        {"one during another", {10, 10, 10, 10}, 1, {1, 2}, 2, {0, 10, 11, 12, 10, 0}},
        {"a frame already mixed means the next one", {5}, 0, {7}, 0, {12, 0, 0, 0, 0, 0}},
        {"loud sounds are clipped",
         {30000, -30000},
         0,
         {30000, -30000},
         0,
         {32767, -32768, 0, 0, 0, 0}},
    };
    for (const auto& row : cases) {
        SoundMix mix(10, 1);
        mix.add(1, mono(row.first), row.first_at);
        mix.add(2, mono(row.second), row.second_at);
        EXPECT_EQ(next(mix, 6), row.heard) << row.name;
        EXPECT_EQ(mix.mixed(), 6U) << row.name;
        EXPECT_FALSE(mix.busy()) << row.name;
    }
}

TEST(SoundMix, ReportsWhereASoundBeganAndEnded) {
    SoundMix mix(10, 1);
    mix.add(1, mono({1, 1, 1}), 2);
    next(mix, 3);
    auto where = mix.progress(1);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->first, 2U);
    EXPECT_FALSE(where->end);
    // Frames 0 to 2 are mixed and the sound starts at 2, so one of its frames has been heard.
    EXPECT_EQ(where->played, 1U);
    EXPECT_TRUE(mix.busy());
    next(mix, 3);
    where = mix.progress(1);
    // The end is the frame after the last one: 2 + 3 = 5.
    EXPECT_EQ(where->end, 5U);
    EXPECT_EQ(where->played, 3U);
    EXPECT_FALSE(mix.progress(2));
}

TEST(SoundMix, AHeldSoundGoesOnWhereItStopped) {
    SoundMix mix(10, 1);
    mix.add(1, mono({1, 2, 3, 4}), 0);
    EXPECT_EQ(next(mix, 2), (std::vector<std::int16_t>{1, 2}));
    mix.set_paused(1, true);
    EXPECT_EQ(next(mix, 2), (std::vector<std::int16_t>{0, 0}));
    mix.set_paused(1, false);
    EXPECT_EQ(next(mix, 3), (std::vector<std::int16_t>{3, 4, 0}));
    // Two frames played, two held and two more played put the end at 6, so the pause counts in the
    // end position.
    EXPECT_EQ(mix.progress(1)->end, 6U);
}

TEST(SoundMix, ARemovedSoundIsSilencedAndTheOthersPlayOn) {
    SoundMix mix(10, 1);
    mix.add(1, mono({9, 9, 9, 9}), 0);
    mix.add(2, mono({1, 1, 1, 1}), 0);
    EXPECT_EQ(next(mix, 2), (std::vector<std::int16_t>{10, 10}));
    mix.remove(1);
    EXPECT_EQ(next(mix, 3), (std::vector<std::int16_t>{1, 1, 0}));
}

}  // namespace
}  // namespace vorlane
