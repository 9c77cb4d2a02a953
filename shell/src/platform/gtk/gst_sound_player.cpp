/*
 * Ties the parts together: playing creates a GstPlayback in the one shared OutputStream, while
 * decoding and preparing go to background workers. Each playback shares ownership of the stream,
 * so the stream lasts as long as a playback needs it, even beyond the player.
 */
#include "gst_sound_player.hpp"

#include <utility>

#include "gst_output_stream.hpp"
#include "gst_playback.hpp"
#include "gst_sound_decoding.hpp"

namespace vorlane::gtk {

GstSoundPlayer::GstSoundPlayer(std::string sink_factory)
    : output_(std::make_shared<OutputStream>(std::move(sink_factory))) {}

GstSoundPlayer::~GstSoundPlayer() = default;

std::unique_ptr<GstSoundPlayer> GstSoundPlayer::create(std::string sink_factory) {
    // make_unique cannot reach the private constructor.
    return std::unique_ptr<GstSoundPlayer>(new GstSoundPlayer(std::move(sink_factory)));
}

std::unique_ptr<Playback> GstSoundPlayer::play(std::shared_ptr<const PcmSound> sound,
                                               PlaybackHandlers handlers,
                                               std::chrono::steady_clock::time_point asked_at) {
    // The length is read before `sound` is moved away below; the id, counted up from 1, tells this
    // sound from the others in the stream.
    auto playback =
        std::make_unique<GstPlayback>(output_, next_id_++, std::move(handlers), sound->seconds());
    playback->start(std::move(sound), asked_at);
    return playback;
}

void GstSoundPlayer::decode(std::vector<std::uint8_t> encoded,
                            std::function<void(Result<PcmSound>)> done) {
    decode_in_background(std::move(encoded), std::move(done));
}

void GstSoundPlayer::prepare(PcmSound sound, std::function<void(Result<PcmSound>)> done) {
    prepare_in_background(std::move(sound), std::move(done));
}

}  // namespace vorlane::gtk
