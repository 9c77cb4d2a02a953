#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "sound_player.hpp"

namespace vorlane::gtk {

class OutputStream;

// Sound on GStreamer, in the shell's process: the sounds are mixed into one
// output stream (appsrc) to the default audio output, so that sounds played
// one after another keep their spacing to the sample. The web view's media
// player is never involved, so nothing that plays here can hold up the page.
//
// Its parts: gst_setup (GStreamer's initialisation and the choice of the
// output), gst_output_stream (the one stream and its mix), gst_playback (one
// sound in it, with its time limits) and gst_sound_decoding (files and speech
// brought to the stream's format on a worker).
class GstSoundPlayer final : public SoundPlayer {
  public:
    // How long a sound may take to begin playing, and how much longer than
    // its own length it may take to end, before it ends with an error.
    static constexpr unsigned kStartLimitMs = 5000;
    static constexpr unsigned kEndMarginMs = 4000;

    // `sink_factory` names the output element to use; empty means the
    // machine's default audio output, chosen as GStreamer's automatic sink
    // chooses it but without its silent stand-in, so that a machine without
    // sound reports an error. GStreamer itself is initialised on first use;
    // when it cannot be, every playback and decoding fails with the cause.
    static std::unique_ptr<GstSoundPlayer> create(std::string sink_factory = {});

    using SoundPlayer::play;
    std::unique_ptr<Playback> play(std::shared_ptr<const PcmSound> sound, PlaybackHandlers handlers,
                                   std::chrono::steady_clock::time_point asked_at) override;
    void decode(std::vector<std::uint8_t> encoded,
                std::function<void(Result<PcmSound>)> done) override;
    void prepare(PcmSound sound, std::function<void(Result<PcmSound>)> done) override;

    ~GstSoundPlayer() override;
    GstSoundPlayer(const GstSoundPlayer&) = delete;
    GstSoundPlayer& operator=(const GstSoundPlayer&) = delete;

  private:
    explicit GstSoundPlayer(std::string sink_factory);

    std::shared_ptr<OutputStream> output_;
    std::uint64_t next_id_ = 1;
};

}  // namespace vorlane::gtk
