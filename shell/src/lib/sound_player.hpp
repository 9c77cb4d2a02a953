#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vorlane/result.hpp"

namespace vorlane {

// Sound ready to play: interleaved signed 16-bit samples.
struct PcmSound {
    int sample_rate = 0;
    int channels = 1;
    std::vector<std::int16_t> samples;

    // Playing time in seconds.
    double seconds() const {
        if (sample_rate <= 0 || channels <= 0) return 0;
        return static_cast<double>(samples.size()) / channels / sample_rate;
    }
};

// What a playback tells its owner, on the thread that started it.
struct PlaybackHandlers {
    // Once, when the sound has begun to play on the audio device.
    std::function<void()> started;
    // Exactly once: success at the end of the sound, else the cause. Never
    // called after the playback object is gone.
    std::function<void(Result<void>)> ended;
};

// One sound playing. Destroying it stops the sound at once, and then nothing
// more is reported.
class Playback {
  public:
    virtual ~Playback() = default;

    // Holds (true) or continues (false) the sound; `done` is called once the
    // device has followed, or with the cause when it could not.
    virtual void set_paused(bool paused, std::function<void(Result<void>)> done) = 0;
};

// Plays short sounds (the chime, spoken sentences) on the machine's default
// audio output, in the shell's own process. Everything is called and reported
// on one thread, the one that runs the platform's event loop.
//
// Every playback ends, whatever the audio device does: a device that cannot be
// opened, that fails while playing, or that never starts or never finishes
// within the sound's own length and a margin ends it with an error.
class SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;

    // Plays `sound`, which must be in the output's format: one this player
    // decoded or prepared. Sounds keep the distance between the moments they were
    // asked for, so `asked_at` is when the caller wanted this one to begin:
    // earlier than this call when the sound first had to be decoded, so that
    // a chime decoded on its first use does not move the speech after it.
    virtual std::unique_ptr<Playback> play(std::shared_ptr<const PcmSound> sound,
                                           PlaybackHandlers handlers,
                                           std::chrono::steady_clock::time_point asked_at) = 0;

    // Plays `sound` asked for now.
    std::unique_ptr<Playback> play(std::shared_ptr<const PcmSound> sound,
                                   PlaybackHandlers handlers) {
        return play(std::move(sound), std::move(handlers), std::chrono::steady_clock::now());
    }

    // Decodes an encoded sound file (MP3, WAV and the like) into samples in
    // the output's format, away from the event loop; `done` is called on the
    // caller's thread.
    virtual void decode(std::vector<std::uint8_t> encoded,
                        std::function<void(Result<PcmSound>)> done) = 0;

    // Brings samples in any rate and channel count (a spoken sentence) to the
    // output's format, away from the event loop; `done` as for `decode`.
    virtual void prepare(PcmSound sound, std::function<void(Result<PcmSound>)> done) = 0;
};

}  // namespace vorlane
