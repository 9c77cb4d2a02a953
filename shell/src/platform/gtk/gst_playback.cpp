/*
 * Follows one sound through the shared output stream on the main thread. start() places it there
 * and arms a time limit; the stream then calls heard() with the frame now audible, which answers
 * pending pauses, reports the beginning and detects the end. The end, a stream failure and an
 * expired limit all lead to finish(). One timer serves as start limit, end limit and deferred
 * failure, so arming it for one purpose replaces another.
 */
#include "gst_playback.hpp"

#include <algorithm>
#include <cmath>

#include "gst_sound_player.hpp"

namespace vorlane::gtk {

GstPlayback::~GstPlayback() {
    disarm();
    if (in_stream_) output_->remove(id_);
}

void GstPlayback::start(std::shared_ptr<const PcmSound> sound,
                        std::chrono::steady_clock::time_point asked_at) {
    // The request's age moves it onto GLib's clock, whichever clock the
    // standard library's steady clock reads.
    const auto age = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - asked_at);
    // A request 30 ms old becomes the present GLib time minus 30000 µs; one dated in the future
    // counts as made now.
    const gint64 asked_at_us =
        g_get_monotonic_time() - std::max<gint64>(0, static_cast<gint64>(age.count()));
    if (auto added = output_->add(id_, std::move(sound), this, asked_at_us); !added) {
        // Reported from the main loop by a zero-length timer, so start() has returned before the
        // `ended` handler runs.
        fail_soon(added.error().message);
        return;
    }
    in_stream_ = true;
    arm(GstSoundPlayer::kStartLimitMs, "the audio output did not start playing in time");
}

void GstPlayback::set_paused(bool paused, std::function<void(Result<void>)> done) {
    if (finished_ || !in_stream_) {
        done(Error{"the sound is no longer playing"});
        return;
    }
    const std::uint64_t from = output_->set_paused(id_, paused);
    state_waiters_.emplace_back(from, std::move(done));
    paused_ = paused;
    if (paused) {
        disarm();
    } else if (started_) {
        arm(remaining_ms(), "the audio output stopped playing");
    } else {
        arm(GstSoundPlayer::kStartLimitMs, "the audio output did not start playing in time");
    }
}

void GstPlayback::heard(std::optional<std::uint64_t> frame, const SoundMix::Progress& where) {
    if (!frame) return;
    // A pause or resume is answered when it is heard, not when the mix changes: one given frame
    // 48000 waits until `frame` reaches 48000. One waiter is served per call, since it may destroy
    // this object.
    if (!state_waiters_.empty() && *frame >= state_waiters_.front().first) {
        auto done = std::move(state_waiters_.front().second);
        state_waiters_.erase(state_waiters_.begin());
        done({});
        return;
    }
    if (where.end && *frame >= *where.end) {
        finish({});
        return;
    }
    if (!started_ && where.first && *frame >= *where.first) {
        started_ = true;
        if (!paused_) arm(remaining_ms(), "the audio output stopped playing");
        if (handlers_.started) handlers_.started();
    }
}

unsigned GstPlayback::remaining_ms() const {
    const auto where = output_->progress(id_).value_or(SoundMix::Progress{});
    // A 2 s sound with 44100 frames played has 1 s left, which gives 1000 + 4000 = 5000 ms.
    const double left = std::max(0.0, seconds_ - static_cast<double>(where.played) / kOutputRate);
    return static_cast<unsigned>(std::ceil(left * 1000)) + GstSoundPlayer::kEndMarginMs;
}

void GstPlayback::arm(unsigned ms, std::string reason) {
    disarm();
    limit_reason_ = std::move(reason);
    limit_ = g_timeout_add(ms, limit_cb, this);
}

void GstPlayback::disarm() {
    if (limit_) g_source_remove(std::exchange(limit_, 0U));
}

gboolean GstPlayback::limit_cb(gpointer data) {
    auto* self = static_cast<GstPlayback*>(data);
    // The return value removes this source, so its id is forgotten first and disarm() in finish()
    // finds nothing to remove.
    self->limit_ = 0;
    self->finish(Error{self->limit_reason_});
    return G_SOURCE_REMOVE;
}

void GstPlayback::finish(Result<void> outcome) {
    if (finished_) return;
    finished_ = true;
    disarm();
    if (std::exchange(in_stream_, false)) output_->remove(id_);
    auto waiters = std::move(state_waiters_);
    state_waiters_.clear();
    for (auto& waiter : waiters) waiter.second(Error{"the sound is no longer playing"});
    auto ended = std::move(handlers_.ended);
    if (ended) ended(std::move(outcome));
}

}  // namespace vorlane::gtk
