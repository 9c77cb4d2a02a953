#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.hpp"
#include "gst_setup.hpp"
#include "sound_mix.hpp"

namespace vorlane::gtk {

// The one output stream every sound plays in: appsrc ! audioconvert !
// audioresample ! output, fed with the mix of the sounds playing. The sound
// server starts a new stream late and by a different delay each time on a
// busy machine, so a sound that joins one already running keeps its place
// relative to the others to the sample. The stream opens with the first sound
// and closes after a few quiet seconds, so an idle panel costs nothing.
//
// The mix is filled on the stream's own thread and read by the main thread,
// under `mutex_`; everything else happens on the main thread.
class OutputStream : public std::enable_shared_from_this<OutputStream> {
  public:
    // What a sound in the stream hears from it, on the main thread: the frame
    // of the stream now being heard (none before the device plays), or the
    // failure of the whole stream.
    class Listener {
      public:
        virtual void heard(std::optional<std::uint64_t> frame, const SoundMix::Progress& where) = 0;
        virtual void failed(const std::string& cause) = 0;

      protected:
        ~Listener() = default;
    };

    explicit OutputStream(std::string sink_factory) : sink_factory_(std::move(sink_factory)) {}
    ~OutputStream();

    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Places `sound` in the stream, opening the stream when needed; the sound
    // begins as far after the stream's first sound as it was asked for after
    // it (`asked_at`, on GLib's monotonic clock). Its progress goes to
    // `listener` until `remove`.
    Result<void> add(std::uint64_t id, std::shared_ptr<const PcmSound> sound, Listener* listener,
                     gint64 asked_at);

    // Takes a sound out of the stream. A sound cut short that was the only
    // one playing closes the stream at once, which silences what the device
    // still holds of it.
    void remove(std::uint64_t id);

    // Holds or continues a sound; returns the frame from which that is heard.
    std::uint64_t set_paused(std::uint64_t id, bool paused);

    std::optional<SoundMix::Progress> progress(std::uint64_t id);

  private:
    // Each piece of the stream is this long; it is also how often the stream
    // thread wakes while a sound plays.
    static constexpr int kPieceFrames = kOutputRate / 50;
    // How far ahead of the heard frame the stream is filled: the output's
    // buffer. A stream that runs dry is held by the sound server until it is
    // filled again, which moves everything after it later, so the buffer is
    // long enough to ride out a starved stream thread on a loaded machine
    // (150 ms was not). A new sound is placed this far ahead and a little
    // more, so that it never has to go in later than asked.
    static constexpr gint64 kBufferUs = 300000;
    static constexpr std::uint64_t kLeadFrames =
        static_cast<std::uint64_t>(kBufferUs) * kOutputRate / G_USEC_PER_SEC +
        std::uint64_t{3} * kPieceFrames;
    static constexpr unsigned kTickMs = 20;
    static constexpr unsigned kIdleCloseMs = 3000;

    Result<void> open(gint64 asked_at);

    // Stops the stream's threads and joins them. None of them ever waits for
    // the main thread (the bus is read asynchronously, and the stream thread
    // only takes the mix's lock briefly), so this cannot deadlock.
    void close();

    // Runs on the stream's thread whenever its queue runs low.
    static void need_data_cb(GstAppSrc* source, guint /*length*/, gpointer data);

    static gboolean bus_cb(GstBus* /*bus*/, GstMessage* message, gpointer data);

    static gboolean tick_cb(gpointer data);

    static gboolean idle_cb(gpointer data);

    // Calls `each` for every listener still there; any of them may remove
    // itself or others meanwhile.
    template <typename Each>
    void tell(Each each) {
        std::vector<std::uint64_t> ids;
        for (const auto& [id, listener] : listeners_) ids.push_back(id);
        for (auto id : ids) {
            auto found = listeners_.find(id);
            if (found == listeners_.end()) continue;
            const auto where = progress(id).value_or(SoundMix::Progress{});
            each(*found->second, where);
        }
    }

    std::string sink_factory_;
    std::mutex mutex_;
    SoundMix mix_{kOutputRate, kOutputChannels};
    GObjectPtr<GstElement> pipeline_;
    gint64 opened_at_ = 0;
    std::optional<std::uint64_t> heard_;
    std::map<std::uint64_t, Listener*> listeners_;
    guint bus_watch_ = 0;
    guint tick_ = 0;
    guint idle_ = 0;
};

}  // namespace vorlane::gtk
