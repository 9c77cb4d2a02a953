#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sound_player.hpp"

namespace vorlane::gtk {

using SoundDone = std::function<void(Result<PcmSound>)>;

// Decodes an encoded sound file (MP3, WAV and the like) with GStreamer's
// automatic decoder, straight into the output's format, on a worker of GLib's
// pool; `done` is called on the caller's thread-default main context.
void decode_in_background(std::vector<std::uint8_t> encoded, SoundDone done);

// Brings samples of any rate and channel count to the output's format with
// GStreamer's converter and resampler, on a worker; `done` as above.
void prepare_in_background(PcmSound sound, SoundDone done);

}  // namespace vorlane::gtk
