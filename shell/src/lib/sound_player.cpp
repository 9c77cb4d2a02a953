/*
 * Turns a WAV file held in memory into PCM samples. It expects the plain 44-byte header with each
 * field at a fixed offset, checks tags and format first, and then copies the data.
 */
#include "sound_player.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace vorlane {

namespace {

std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    // Goes from the highest byte down: 44 AC 00 00 in hex becomes 0xAC44, which is 44100. The
    // caller makes sure the bytes exist.
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[at + i];
    return value;
}

bool has_tag(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
    for (std::size_t i = 0; i < tag.size(); ++i) {
        if (bytes[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
    }
    return true;
}

}  // namespace

Result<PcmSound> pcm_from_wav(std::span<const std::uint8_t> wav) {
    constexpr std::size_t kHeaderBytes = 44;
    // The size test must come first, as the tag and field reads do not check bounds.
    if (wav.size() < kHeaderBytes || !has_tag(wav, 0, "RIFF") || !has_tag(wav, 8, "WAVE") ||
        !has_tag(wav, 12, "fmt ") || !has_tag(wav, 36, "data")) {
        return Error{"the sound is not a canonical WAV file"};
    }
    const auto format = read_le(wav, 20, 2);
    const auto channels = read_le(wav, 22, 2);
    const auto rate = read_le(wav, 24, 4);
    const auto bits = read_le(wav, 34, 2);
    if (format != 1 || bits != 16 || channels == 0 || channels > 2 || rate == 0 || rate > 384000) {
        return Error{"the WAV file is not 16-bit PCM"};
    }
    // The header may claim more data than the file holds, so the smaller count wins; an odd last
    // byte is dropped.
    const std::size_t data_bytes =
        std::min<std::size_t>(read_le(wav, 40, 4), wav.size() - kHeaderBytes);
    PcmSound sound;
    sound.sample_rate = static_cast<int>(rate);
    sound.channels = static_cast<int>(channels);
    sound.samples.resize(data_bytes / 2);
    for (std::size_t i = 0; i < sound.samples.size(); ++i) {
        sound.samples[i] =
            static_cast<std::int16_t>(read_le(wav, kHeaderBytes + 2 * i, 2) & 0xFFFFU);
    }
    return sound;
}

}  // namespace vorlane
