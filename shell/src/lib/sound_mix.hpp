#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "sound_player.hpp"

namespace vorlane {

// Several sounds mixed into one endless stream of samples, so that they all
// share one output stream on the audio device: a sound that joins the stream
// is heard exactly as many samples after another as it was placed, whatever
// the sound server does. Frames are counted from the stream's first one.
// Not thread-safe: its owner locks around it.
class SoundMix {
  public:
    SoundMix(int rate, int channels) : rate_(rate), channels_(channels) {}

    int rate() const { return rate_; }
    int channels() const { return channels_; }

    // Adds `sound`, already in the mix's format, to begin at frame `at`, or at
    // the next frame mixed when `at` has been mixed already.
    void add(std::uint64_t id, std::shared_ptr<const PcmSound> sound, std::uint64_t at);
    // Takes a sound out; whatever of it was not mixed yet is never heard.
    void remove(std::uint64_t id);
    // A held sound is left out of the mix from the next frame on, and goes on
    // where it stopped when continued.
    void set_paused(std::uint64_t id, bool paused);

    // Fills `out` (whole frames) with the next frames of the stream: the sum
    // of the sounds playing there, clipped, silence where none plays.
    void mix(std::span<std::int16_t> out);

    // The frames mixed so far: the next frame `mix` will fill.
    std::uint64_t mixed() const { return mixed_; }
    // Whether any sound still has frames to mix.
    bool busy() const;

    // Where a sound is in the stream: the frame its first sample was mixed
    // at, once it was, and the frame after its last, once that was mixed
    // too; `played` counts its own frames mixed so far.
    struct Progress {
        std::optional<std::uint64_t> first;
        std::optional<std::uint64_t> end;
        std::uint64_t played = 0;
    };
    std::optional<Progress> progress(std::uint64_t id) const;

  private:
    struct Voice {
        std::shared_ptr<const PcmSound> sound;
        std::uint64_t at = 0;
        bool paused = false;
        Progress progress;
    };

    int rate_;
    int channels_;
    std::uint64_t mixed_ = 0;
    std::map<std::uint64_t, Voice> voices_;
};

}  // namespace vorlane
