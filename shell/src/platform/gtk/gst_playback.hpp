#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gst_output_stream.hpp"
#include "sound_player.hpp"

namespace vorlane::gtk {

// One sound in the output stream, from the moment it is placed there to its
// end: it reports its beginning and its end, follows pause and resume, and
// ends with an error when the device does not start or finish it in time.
class GstPlayback final : public Playback, private OutputStream::Listener {
  public:
    GstPlayback(std::shared_ptr<OutputStream> output, std::uint64_t id, PlaybackHandlers handlers,
                double seconds)
        : output_(std::move(output)), id_(id), handlers_(std::move(handlers)), seconds_(seconds) {}

    ~GstPlayback() override;

    GstPlayback(const GstPlayback&) = delete;
    GstPlayback& operator=(const GstPlayback&) = delete;

    void start(std::shared_ptr<const PcmSound> sound,
               std::chrono::steady_clock::time_point asked_at);

    void set_paused(bool paused, std::function<void(Result<void>)> done) override;

  private:
    // Reports what the device has played of this sound. `this` may be gone
    // once a handler of the owner has run, so nothing is touched after one.
    void heard(std::optional<std::uint64_t> frame, const SoundMix::Progress& where) override;

    void failed(const std::string& cause) override { finish(Error{cause}); }

    unsigned remaining_ms() const;

    void arm(unsigned ms, std::string reason);

    void disarm();

    void fail_soon(std::string reason) { arm(0, std::move(reason)); }

    static gboolean limit_cb(gpointer data);

    // Takes the sound out of the stream and reports the end, exactly once.
    // The report comes last, since its handler may destroy this object.
    void finish(Result<void> outcome);

    std::shared_ptr<OutputStream> output_;
    std::uint64_t id_;
    PlaybackHandlers handlers_;
    double seconds_;
    bool in_stream_ = false;
    guint limit_ = 0;
    std::string limit_reason_;
    bool started_ = false;
    bool paused_ = false;
    bool finished_ = false;
    // Callers of set_paused, each with the stream frame from which the
    // device follows.
    std::vector<std::pair<std::uint64_t, std::function<void(Result<void>)>>> state_waiters_;
};

}  // namespace vorlane::gtk
