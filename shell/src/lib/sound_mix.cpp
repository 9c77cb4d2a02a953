#include "sound_mix.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace vorlane {

PcmSound converted(const PcmSound& sound, int rate, int channels) {
    PcmSound out;
    out.sample_rate = rate;
    out.channels = channels;
    if (sound.sample_rate <= 0 || sound.channels <= 0 || rate <= 0 || channels <= 0) return out;
    const std::size_t in_frames = sound.samples.size() / sound.channels;
    if (in_frames == 0) return out;
    // The input's frame `i` as `channels` samples.
    auto sample = [&](std::size_t frame, int channel) -> double {
        const std::int16_t* at = &sound.samples[frame * sound.channels];
        if (sound.channels == channels) return at[channel];
        if (sound.channels == 1) return at[0];
        double sum = 0;
        for (int c = 0; c < sound.channels; ++c) sum += at[c];
        return channels == 1 ? sum / sound.channels : at[std::min(channel, sound.channels - 1)];
    };
    const auto out_frames =
        static_cast<std::size_t>(static_cast<double>(in_frames) * rate / sound.sample_rate);
    out.samples.resize(out_frames * channels);
    const double step = static_cast<double>(sound.sample_rate) / rate;
    for (std::size_t frame = 0; frame < out_frames; ++frame) {
        const double position = static_cast<double>(frame) * step;
        const auto before = std::min(static_cast<std::size_t>(position), in_frames - 1);
        const std::size_t after = std::min(before + 1, in_frames - 1);
        const double weight = position - static_cast<double>(before);
        for (int c = 0; c < channels; ++c) {
            const double value = sample(before, c) * (1 - weight) + sample(after, c) * weight;
            out.samples[frame * channels + c] = static_cast<std::int16_t>(value);
        }
    }
    return out;
}

void SoundMix::add(std::uint64_t id, std::shared_ptr<const PcmSound> sound, std::uint64_t at) {
    Voice voice;
    voice.sound = std::move(sound);
    voice.at = at;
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
        for (std::size_t i = 0; i < count * channels_; ++i) sum[from * channels_ + i] += source[i];
        progress.played += count;
        if (progress.played >= length) progress.end = mixed_ + from + count;
    }
    constexpr std::int32_t kLow = std::numeric_limits<std::int16_t>::min();
    constexpr std::int32_t kHigh = std::numeric_limits<std::int16_t>::max();
    for (std::size_t i = 0; i < sum.size(); ++i) {
        out[i] = static_cast<std::int16_t>(std::clamp(sum[i], kLow, kHigh));
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(sum.size()), out.end(), std::int16_t{0});
    mixed_ += frames;
}

}  // namespace vorlane
