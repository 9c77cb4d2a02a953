/*
 * Plays many sounds through one GStreamer pipeline by mixing them into a single continuous stream.
 * Adding a sound opens the pipeline if needed and places the sound on the stream's frame count;
 * appsrc then asks for pieces, which are mixed on demand. A timer turns the pipeline's position
 * into frames heard and reports them to the listeners. The mix is shared with the streaming thread
 * and is touched only under the mutex. When the last listener leaves, the stream closes at once or
 * after an idle delay, depending on whether its sound was cut short.
 */
#include "gst_output_stream.hpp"

#include <utility>
#include <vector>

#include "allocator_policy.hpp"

namespace vorlane::gtk {

OutputStream::~OutputStream() {
    close();
}

Result<void> OutputStream::add(std::uint64_t id, std::shared_ptr<const PcmSound> sound,
                               Listener* listener, gint64 asked_at) {
    // Every sound was brought to the stream's format when it was decoded or
    // prepared; the mix only adds samples.
    if (sound->sample_rate != kOutputRate || sound->channels != kOutputChannels) {
        return Error{"the sound is not in the audio output's format"};
    }
    // Opening the output may take a while on a busy machine; the stream's
    // first frame stands for the moment its first sound was asked for,
    // so that the next sounds are placed from there.
    if (!pipeline_) {
        TRY(open(asked_at));
    }
    // Microseconds since the stream's first sound was asked for. A sound that has just opened the
    // stream gets 0 and so starts at frame kLeadFrames; one asked for 500000 microseconds later
    // starts kOutputRate / 2 frames after that. Multiplying before dividing keeps the fraction of
    // a second.
    const gint64 since = asked_at - opened_at_;
    const auto at = static_cast<std::uint64_t>(since) * kOutputRate / G_USEC_PER_SEC + kLeadFrames;
    {
        std::lock_guard lock(mutex_);
        mix_.add(id, std::move(sound), at);
    }
    // Only the bare pointer is kept, so the listener must stay valid until its id is removed.
    listeners_[id] = listener;
    // A stream left open by the last removal is taken over; its pending close must not fire under
    // the new sound.
    if (idle_) g_source_remove(std::exchange(idle_, 0U));
    if (!tick_) tick_ = g_timeout_add(kTickMs, tick_cb, this);
    return {};
}

void OutputStream::remove(std::uint64_t id) {
    bool cut_short = false;
    bool others = false;
    {
        std::lock_guard lock(mutex_);
        const auto where = mix_.progress(id);
        // Mixed is not yet heard: frames still wait in the output's buffer. With an end at frame
        // 9600 and 9000 heard, the sound counts as cut short; at 9600 heard it has played out. An
        // unknown position also counts as cut short.
        cut_short = where && (!where->end || !heard_ || *heard_ < *where->end);
        mix_.remove(id);
        others = mix_.busy();
    }
    listeners_.erase(id);
    if (!listeners_.empty()) return;
    if (tick_) g_source_remove(std::exchange(tick_, 0U));
    // Closing drops what is already buffered, so a stopped sound falls silent at once. The mutex
    // is released by now, as close() waits for the streaming thread, which may itself be waiting
    // for it in need_data_cb.
    if (cut_short && !others) {
        close();
    } else if (pipeline_ && !idle_) {
        idle_ = g_timeout_add(kIdleCloseMs, idle_cb, this);
    }
}

// The change and the frame count are taken under one lock, so no piece can be mixed between them
// and the returned frame is where the change takes hold.
std::uint64_t OutputStream::set_paused(std::uint64_t id, bool paused) {
    std::lock_guard lock(mutex_);
    mix_.set_paused(id, paused);
    return mix_.mixed();
}

std::optional<SoundMix::Progress> OutputStream::progress(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return mix_.progress(id);
}

Result<void> OutputStream::open(gint64 asked_at) {
    TRY(gstreamer_ready());
    auto sink = TRY(open_sink(sink_factory_));
    auto pipeline = GObjectPtr<GstElement>::ref(gst_pipeline_new("vorlane-sound"));
    auto source = make_element("appsrc");
    auto convert = make_element("audioconvert");
    auto resample = make_element("audioresample");
    if (!pipeline || !source || !convert || !resample) {
        // GStreamer requires an element to be back in the NULL state before its last reference
        // goes.
        gst_element_set_state(sink.get(), GST_STATE_NULL);
        return Error{"GStreamer's base plugins are missing"};
    }
    // The same format that add() insists on; audioconvert and audioresample adapt it to whatever
    // the sink takes.
    GstCaps* caps = gst_caps_new_simple(
        "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved",
        "rate", G_TYPE_INT, kOutputRate, "channels", G_TYPE_INT, kOutputChannels, nullptr);
    // A queue of one piece: the stream is filled no further ahead than
    // the output's own buffer.
    g_object_set(
        source.get(), "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE, "max-bytes",
        static_cast<guint64>(kPieceFrames) * kOutputChannels * sizeof(std::int16_t), nullptr);
    gst_caps_unref(caps);
    // Not every sink has this property, and setting an unknown one makes GLib log a warning.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "buffer-time")) {
        g_object_set(sink.get(), "buffer-time", kBufferUs, nullptr);
    }
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = need_data_cb;
    gst_app_src_set_callbacks(GST_APP_SRC(source.get()), &callbacks, this, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), GST_ELEMENT(g_object_ref(source.get())),
                     GST_ELEMENT(g_object_ref(convert.get())),
                     GST_ELEMENT(g_object_ref(resample.get())),
                     GST_ELEMENT(g_object_ref(sink.get())), nullptr);
    if (!gst_element_link_many(source.get(), convert.get(), resample.get(), sink.get(), nullptr)) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return Error{"the audio output does not take this sound"};
    }
    {
        std::lock_guard lock(mutex_);
        // A new stream counts its frames from its own start, so placements from an earlier one
        // must not carry over. This has to be done before PLAYING, after which need_data_cb may
        // run at any moment.
        mix_ = SoundMix(kOutputRate, kOutputChannels);
    }
    heard_.reset();
    opened_at_ = asked_at;
    pipeline_ = std::move(pipeline);
    GstBus* bus = gst_element_get_bus(pipeline_.get());
    bus_watch_ = gst_bus_add_watch(bus, bus_cb, this);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // Clears pipeline_ again, so the next add() tries a fresh open instead of using a stream
        // that never started.
        close();
        return Error{"the audio output refused to play"};
    }
    return {};
}

void OutputStream::close() {
    if (idle_) g_source_remove(std::exchange(idle_, 0U));
    if (bus_watch_) g_source_remove(std::exchange(bus_watch_, 0U));
    if (pipeline_) {
        // Going to NULL stops the streaming thread, so need_data_cb no longer runs with this
        // object's pointer afterwards.
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        pipeline_.reset();
        // The sounds of the last call and the stream's buffers are gone; the
        // allocator gives their pages back rather than keeping them for the
        // next call.
        return_free_memory();
    }
}

void OutputStream::need_data_cb(GstAppSrc* source, guint /*length*/, gpointer data) {
    auto* self = static_cast<OutputStream*>(data);
    constexpr gsize kBytes = gsize{kPieceFrames} * kOutputChannels * sizeof(std::int16_t);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBytes, nullptr);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer) gst_buffer_unref(buffer);
        return;
    }
    std::uint64_t first = 0;
    {
        std::lock_guard lock(self->mutex_);
        // Read under the same lock as the mixing, so it is the number of this piece's first frame.
        first = self->mix_.mixed();
        self->mix_.mix({reinterpret_cast<std::int16_t*>(map.data), kBytes / sizeof(std::int16_t)});
    }
    gst_buffer_unmap(buffer, &map);
    // Timestamps come from the total frame count, so rounding does not add up from piece to piece:
    // frame kOutputRate falls exactly on GST_SECOND.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(first, GST_SECOND, kOutputRate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(kPieceFrames, GST_SECOND, kOutputRate);
    GST_BUFFER_OFFSET(buffer) = first;
    // Takes ownership of the buffer, so it is not released here.
    gst_app_src_push_buffer(source, buffer);
}

gboolean OutputStream::bus_cb(GstBus* /*bus*/, GstMessage* message, gpointer data) {
    auto* self = static_cast<OutputStream*>(data);
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = error_text(error, "the audio output failed");
    g_clear_error(&error);
    // Every sound in the stream ends with the cause; the next one opens a
    // new stream.
    auto keep = self->shared_from_this();
    // The return value below removes this watch; clearing the id first keeps close() from removing
    // the source a second time.
    self->bus_watch_ = 0;
    self->close();
    self->tell([&](Listener& listener, const SoundMix::Progress&) { listener.failed(text); });
    return G_SOURCE_REMOVE;
}

gboolean OutputStream::tick_cb(gpointer data) {
    auto* self = static_cast<OutputStream*>(data);
    gint64 position = 0;
    // If the position cannot be read, heard_ keeps its last value.
    if (self->pipeline_ &&
        gst_element_query_position(self->pipeline_.get(), GST_FORMAT_TIME, &position) &&
        position >= 0) {
        self->heard_ =
            gst_util_uint64_scale_int(static_cast<guint64>(position), kOutputRate, GST_SECOND);
    }
    // A copy, so that all listeners of this tick get the same position even if one of them causes
    // heard_ to change.
    const auto heard = self->heard_;
    // Keeps the stream alive while its listeners answer: one of them may
    // remove the last sound and release the player.
    auto keep = self->shared_from_this();
    self->tell(
        [&](Listener& listener, const SoundMix::Progress& where) { listener.heard(heard, where); });
    // remove() clears tick_ when a listener's answer takes out the last sound, and the timer then
    // ends here.
    return self->tick_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean OutputStream::idle_cb(gpointer data) {
    auto* self = static_cast<OutputStream*>(data);
    // Cleared first because this source ends through its return value, and close() would otherwise
    // remove it as well.
    self->idle_ = 0;
    self->close();
    return G_SOURCE_REMOVE;
}

}  // namespace vorlane::gtk
