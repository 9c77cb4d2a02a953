/*
 * Adds several voices into one stream of 16-bit frames and keeps each voice's place in it. Every
 * call to mix moves the stream's frame counter on by the block's length, and voices are placed
 * against that counter. A finished voice stays in the map, so its progress can be read until it is
 * removed.
 */
#include "sound_mix.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace vorlane {

void SoundMix::add(std::uint64_t id, std::shared_ptr<const PcmSound> sound, std::uint64_t at) {
    Voice voice;
    voice.sound = std::move(sound);
    voice.at = at;
    // Adding under an id in use replaces that voice and starts it afresh, not paused.
    voices_[id] = std::move(voice);
}

void SoundMix::remove(std::uint64_t id) {
    voices_.erase(id);
}

void SoundMix::set_paused(std::uint64_t id, bool paused) {
    auto found = voices_.find(id);
    if (found != voices_.end()) found->second.paused = paused;
}

bool SoundMix::busy() const {
    // A paused voice counts as busy, since its end is not set.
    return std::any_of(voices_.begin(), voices_.end(),
                       [](const auto& entry) { return !entry.second.progress.end; });
}

std::optional<SoundMix::Progress> SoundMix::progress(std::uint64_t id) const {
    auto found = voices_.find(id);
    if (found == voices_.end()) return std::nullopt;
    return found->second.progress;
}

void SoundMix::mix(std::span<std::int16_t> out) {
    const std::size_t frames = out.size() / channels_;
    std::vector<std::int32_t> sum(frames * channels_, 0);
    for (auto& [id, voice] : voices_) {
        Progress& progress = voice.progress;
        if (voice.paused || progress.end) continue;
        const std::size_t length = voice.sound->samples.size() / channels_;
        // The first frame of this block the sound plays in.
        const std::size_t from =
            voice.at > mixed_
                ? static_cast<std::size_t>(std::min<std::uint64_t>(voice.at - mixed_, frames))
                : 0;
        if (from >= frames) continue;
        if (!progress.first) progress.first = mixed_ + from;
        const std::size_t count = std::min<std::size_t>(
            frames - from, length - static_cast<std::size_t>(progress.played));
        const std::int16_t* source = voice.sound->samples.data() + progress.played * channels_;
        // Sums are kept in 32 bits and clipped after the last voice: 30000 + 10000 - 20000 comes
        // out as 20000, where clipping on the way would lose part of it.
        for (std::size_t i = 0; i < count * channels_; ++i) sum[from * channels_ + i] += source[i];
        progress.played += count;
        if (progress.played >= length) progress.end = mixed_ + from + count;
    }
    constexpr std::int32_t kLow = std::numeric_limits<std::int16_t>::min();
    constexpr std::int32_t kHigh = std::numeric_limits<std::int16_t>::max();
    for (std::size_t i = 0; i < sum.size(); ++i) {
        out[i] = static_cast<std::int16_t>(std::clamp(sum[i], kLow, kHigh));
    }
    // Samples beyond the last whole frame are silenced.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(sum.size()), out.end(), std::int16_t{0});
    mixed_ += frames;
}

}  // namespace vorlane
