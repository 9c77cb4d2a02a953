#include "gst_sound_player.hpp"

#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "gobject_ptr.hpp"
#include "sound_mix.hpp"

namespace vorlane::gtk {

namespace {

// The sample rate every sound is played at: the usual rate of sound servers.
constexpr int kOutputRate = 44100;

// How long decoding one file may take before it is given up.
constexpr gint64 kDecodeLimitUs = gint64{10} * G_USEC_PER_SEC;

std::string error_text(GError* error, const char* fallback) {
    return error && error->message ? std::string(error->message) : std::string(fallback);
}

// FFmpeg's audio decoders (GStreamer's libav plugin) rank with the good set's
// own and win ties by name, so the chime's MP3 went to FFmpeg. Loading that
// plugin maps FFmpeg's whole library set into the shell for as long as it runs
// (codecs, filters with a speech synthesiser's voices, video encoders), for one
// short sound that the good set's mpg123 decoder reads as well. Every other
// audio decoder goes one step ahead of FFmpeg's at equal rank; FFmpeg's stay
// the fallback for a format nothing else installed reads.
void prefer_light_decoders() {
    GList* decoders = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
    for (GList* item = decoders; item; item = item->next) {
        auto* feature = GST_PLUGIN_FEATURE(item->data);
        const gchar* plugin = gst_plugin_feature_get_plugin_name(feature);
        if (plugin && g_strcmp0(plugin, "libav") == 0) continue;
        gst_plugin_feature_set_rank(feature, gst_plugin_feature_get_rank(feature) + 1);
    }
    gst_plugin_feature_list_free(decoders);
}

// Initialises GStreamer once per process, on whichever thread asks first.
// On a machine's first run it builds its plugin registry, which takes
// seconds, so the shell first asks from a worker (decoding the chime soon
// after it starts) rather than from the window's thread.
const Result<void>& gstreamer_ready() {
    static std::once_flag once;
    static Result<void> ready;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            ready = Error{error_text(error, "GStreamer could not be initialised")};
            g_clear_error(&error);
            return;
        }
        prefer_light_decoders();
        for (const char* needed : {"appsrc", "audioconvert", "audioresample", "decodebin"}) {
            GstElementFactory* factory = gst_element_factory_find(needed);
            if (!factory) {
                ready = Error{std::string("GStreamer has no ") + needed + " element"};
                return;
            }
            gst_object_unref(factory);
        }
    });
    return ready;
}

// A new element of `factory`, or null. GStreamer hands out floating
// references; the pointer owns a real one.
GObjectPtr<GstElement> make_element(const char* factory, const char* name = nullptr) {
    return GObjectPtr<GstElement>::ref(gst_element_factory_make(factory, name));
}

// Whether `sink` can be opened: an output that cannot reach its device or
// sound server fails here, before anything is played.
bool opens(GstElement* sink) {
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) return true;
    gst_element_set_state(sink, GST_STATE_NULL);
    return false;
}

// The output to play on: the named one, or the best-ranked audio output that
// opens, as GStreamer's automatic sink would pick it. That one plays into a
// silent stand-in when nothing opens, which would hide a machine without
// sound, so the choice is made here.
Result<GObjectPtr<GstElement>> open_sink(const std::string& factory) {
    if (!factory.empty()) {
        auto sink = make_element(factory.c_str());
        if (!sink) return Error{"the audio output " + factory + " does not exist"};
        if (!opens(sink.get())) return Error{"the audio output " + factory + " cannot be opened"};
        return sink;
    }
    GList* factories = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
    factories = g_list_sort(factories, gst_plugin_feature_rank_compare_func);
    std::optional<GObjectPtr<GstElement>> chosen;
    for (GList* item = factories; item && !chosen; item = item->next) {
        auto* candidate = GST_ELEMENT_FACTORY(item->data);
        const gchar* klass =
            gst_element_factory_get_metadata(candidate, GST_ELEMENT_METADATA_KLASS);
        if (!klass || !strstr(klass, "Sink") || !strstr(klass, "Audio")) continue;
        auto sink = GObjectPtr<GstElement>::ref(gst_element_factory_create(candidate, nullptr));
        if (sink && opens(sink.get())) chosen = std::move(sink);
    }
    gst_plugin_feature_list_free(factories);
    if (!chosen) return Error{"no audio output could be opened (no sound server or device)"};
    return std::move(*chosen);
}

}  // namespace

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
    ~OutputStream() { close(); }

    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Places `sound` in the stream, opening the stream when needed; the sound
    // begins as far after the stream's first sound as it was asked for after
    // it (`asked_at`, on GLib's monotonic clock). Its progress goes to
    // `listener` until `remove`.
    Result<void> add(std::uint64_t id, const PcmSound& sound, Listener* listener, gint64 asked_at) {
        // Opening the output may take a while on a busy machine; the stream's
        // first frame stands for the moment its first sound was asked for,
        // so that the next sounds are placed from there.
        if (!pipeline_) {
            if (auto opened = open(asked_at); !opened) return opened;
        }
        auto samples = std::make_shared<const PcmSound>(converted(sound, kOutputRate, kChannels));
        const gint64 since = asked_at - opened_at_;
        const auto at =
            static_cast<std::uint64_t>(since) * kOutputRate / G_USEC_PER_SEC + kLeadFrames;
        {
            std::lock_guard lock(mutex_);
            mix_.add(id, std::move(samples), at);
        }
        listeners_[id] = listener;
        if (idle_) g_source_remove(std::exchange(idle_, 0U));
        if (!tick_) tick_ = g_timeout_add(kTickMs, tick_cb, this);
        return {};
    }

    // Takes a sound out of the stream. A sound cut short that was the only
    // one playing closes the stream at once, which silences what the device
    // still holds of it.
    void remove(std::uint64_t id) {
        bool cut_short = false;
        bool others = false;
        {
            std::lock_guard lock(mutex_);
            const auto where = mix_.progress(id);
            cut_short = where && (!where->end || !heard_ || *heard_ < *where->end);
            mix_.remove(id);
            others = mix_.busy();
        }
        listeners_.erase(id);
        if (!listeners_.empty()) return;
        if (tick_) g_source_remove(std::exchange(tick_, 0U));
        if (cut_short && !others) {
            close();
        } else if (pipeline_ && !idle_) {
            idle_ = g_timeout_add(kIdleCloseMs, idle_cb, this);
        }
    }

    // Holds or continues a sound; returns the frame from which that is heard.
    std::uint64_t set_paused(std::uint64_t id, bool paused) {
        std::lock_guard lock(mutex_);
        mix_.set_paused(id, paused);
        return mix_.mixed();
    }

    std::optional<SoundMix::Progress> progress(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        return mix_.progress(id);
    }

  private:
    static constexpr int kChannels = 2;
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

    Result<void> open(gint64 asked_at) {
        if (const auto& ready = gstreamer_ready(); !ready) return ready.error();
        auto sink = open_sink(sink_factory_);
        if (!sink) return sink.error();
        auto pipeline = GObjectPtr<GstElement>::ref(gst_pipeline_new("vorlane-sound"));
        auto source = make_element("appsrc");
        auto convert = make_element("audioconvert");
        auto resample = make_element("audioresample");
        if (!pipeline || !source || !convert || !resample) {
            gst_element_set_state(sink.value().get(), GST_STATE_NULL);
            return Error{"GStreamer's base plugins are missing"};
        }
        GstCaps* caps = gst_caps_new_simple(
            "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved",
            "rate", G_TYPE_INT, kOutputRate, "channels", G_TYPE_INT, kChannels, nullptr);
        // A queue of one piece: the stream is filled no further ahead than
        // the output's own buffer.
        g_object_set(
            source.get(), "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE, "max-bytes",
            static_cast<guint64>(kPieceFrames) * kChannels * sizeof(std::int16_t), nullptr);
        gst_caps_unref(caps);
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink.value().get()), "buffer-time")) {
            g_object_set(sink.value().get(), "buffer-time", kBufferUs, nullptr);
        }
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = need_data_cb;
        gst_app_src_set_callbacks(GST_APP_SRC(source.get()), &callbacks, this, nullptr);
        gst_bin_add_many(GST_BIN(pipeline.get()), GST_ELEMENT(g_object_ref(source.get())),
                         GST_ELEMENT(g_object_ref(convert.get())),
                         GST_ELEMENT(g_object_ref(resample.get())),
                         GST_ELEMENT(g_object_ref(sink.value().get())), nullptr);
        if (!gst_element_link_many(source.get(), convert.get(), resample.get(), sink.value().get(),
                                   nullptr)) {
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            return Error{"the audio output does not take this sound"};
        }
        {
            std::lock_guard lock(mutex_);
            mix_ = SoundMix(kOutputRate, kChannels);
        }
        heard_.reset();
        opened_at_ = asked_at;
        pipeline_ = std::move(pipeline);
        GstBus* bus = gst_element_get_bus(pipeline_.get());
        bus_watch_ = gst_bus_add_watch(bus, bus_cb, this);
        gst_object_unref(bus);
        if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            close();
            return Error{"the audio output refused to play"};
        }
        return {};
    }

    // Stops the stream's threads and joins them. None of them ever waits for
    // the main thread (the bus is read asynchronously, and the stream thread
    // only takes the mix's lock briefly), so this cannot deadlock.
    void close() {
        if (idle_) g_source_remove(std::exchange(idle_, 0U));
        if (bus_watch_) g_source_remove(std::exchange(bus_watch_, 0U));
        if (pipeline_) {
            gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
            pipeline_.reset();
        }
    }

    // Runs on the stream's thread whenever its queue runs low.
    static void need_data_cb(GstAppSrc* source, guint /*length*/, gpointer data) {
        auto* self = static_cast<OutputStream*>(data);
        constexpr gsize kBytes = gsize{kPieceFrames} * kChannels * sizeof(std::int16_t);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kBytes, nullptr);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            if (buffer) gst_buffer_unref(buffer);
            return;
        }
        std::uint64_t first = 0;
        {
            std::lock_guard lock(self->mutex_);
            first = self->mix_.mixed();
            self->mix_.mix(
                {reinterpret_cast<std::int16_t*>(map.data), kBytes / sizeof(std::int16_t)});
        }
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(first, GST_SECOND, kOutputRate);
        GST_BUFFER_DURATION(buffer) =
            gst_util_uint64_scale_int(kPieceFrames, GST_SECOND, kOutputRate);
        GST_BUFFER_OFFSET(buffer) = first;
        gst_app_src_push_buffer(source, buffer);
    }

    static gboolean bus_cb(GstBus* /*bus*/, GstMessage* message, gpointer data) {
        auto* self = static_cast<OutputStream*>(data);
        if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error_text(error, "the audio output failed");
        g_clear_error(&error);
        // Every sound in the stream ends with the cause; the next one opens a
        // new stream.
        auto keep = self->shared_from_this();
        self->bus_watch_ = 0;
        self->close();
        self->tell([&](Listener& listener, const SoundMix::Progress&) { listener.failed(text); });
        return G_SOURCE_REMOVE;
    }

    static gboolean tick_cb(gpointer data) {
        auto* self = static_cast<OutputStream*>(data);
        gint64 position = 0;
        if (self->pipeline_ &&
            gst_element_query_position(self->pipeline_.get(), GST_FORMAT_TIME, &position) &&
            position >= 0) {
            self->heard_ =
                gst_util_uint64_scale_int(static_cast<guint64>(position), kOutputRate, GST_SECOND);
        }
        const auto heard = self->heard_;
        // Keeps the stream alive while its listeners answer: one of them may
        // remove the last sound and release the player.
        auto keep = self->shared_from_this();
        self->tell([&](Listener& listener, const SoundMix::Progress& where) {
            listener.heard(heard, where);
        });
        return self->tick_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    static gboolean idle_cb(gpointer data) {
        auto* self = static_cast<OutputStream*>(data);
        self->idle_ = 0;
        self->close();
        return G_SOURCE_REMOVE;
    }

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
    SoundMix mix_{kOutputRate, kChannels};
    GObjectPtr<GstElement> pipeline_;
    gint64 opened_at_ = 0;
    std::optional<std::uint64_t> heard_;
    std::map<std::uint64_t, Listener*> listeners_;
    guint bus_watch_ = 0;
    guint tick_ = 0;
    guint idle_ = 0;
};

namespace {

class GstPlayback final : public Playback, private OutputStream::Listener {
  public:
    GstPlayback(std::shared_ptr<OutputStream> output, std::uint64_t id, PlaybackHandlers handlers,
                double seconds)
        : output_(std::move(output)), id_(id), handlers_(std::move(handlers)), seconds_(seconds) {}

    ~GstPlayback() override {
        disarm();
        if (in_stream_) output_->remove(id_);
    }

    GstPlayback(const GstPlayback&) = delete;
    GstPlayback& operator=(const GstPlayback&) = delete;

    void start(const PcmSound& sound, std::chrono::steady_clock::time_point asked_at) {
        // The request's age moves it onto GLib's clock, whichever clock the
        // standard library's steady clock reads.
        const auto age = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - asked_at);
        const gint64 asked_at_us =
            g_get_monotonic_time() - std::max<gint64>(0, static_cast<gint64>(age.count()));
        if (auto added = output_->add(id_, sound, this, asked_at_us); !added) {
            fail_soon(added.error().message);
            return;
        }
        in_stream_ = true;
        arm(GstSoundPlayer::kStartLimitMs, "the audio output did not start playing in time");
    }

    void set_paused(bool paused, std::function<void(Result<void>)> done) override {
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

  private:
    // Reports what the device has played of this sound. `this` may be gone
    // once a handler of the owner has run, so nothing is touched after one.
    void heard(std::optional<std::uint64_t> frame, const SoundMix::Progress& where) override {
        if (!frame) return;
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

    void failed(const std::string& cause) override { finish(Error{cause}); }

    unsigned remaining_ms() const {
        const auto where = output_->progress(id_).value_or(SoundMix::Progress{});
        const double left =
            std::max(0.0, seconds_ - static_cast<double>(where.played) / kOutputRate);
        return static_cast<unsigned>(std::ceil(left * 1000)) + GstSoundPlayer::kEndMarginMs;
    }

    void arm(unsigned ms, std::string reason) {
        disarm();
        limit_reason_ = std::move(reason);
        limit_ = g_timeout_add(ms, limit_cb, this);
    }

    void disarm() {
        if (limit_) g_source_remove(std::exchange(limit_, 0U));
    }

    void fail_soon(std::string reason) { arm(0, std::move(reason)); }

    static gboolean limit_cb(gpointer data) {
        auto* self = static_cast<GstPlayback*>(data);
        self->limit_ = 0;
        self->finish(Error{self->limit_reason_});
        return G_SOURCE_REMOVE;
    }

    // Takes the sound out of the stream and reports the end, exactly once.
    // The report comes last, since its handler may destroy this object.
    void finish(Result<void> outcome) {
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

// Decodes `encoded` with GStreamer's automatic decoder into 16-bit samples.
// Blocks; runs on a worker thread.
Result<PcmSound> decode_now(const std::vector<std::uint8_t>& encoded) {
    if (const auto& ready = gstreamer_ready(); !ready) return ready.error();
    GError* error = nullptr;
    auto pipeline = GObjectPtr<GstElement>::ref(gst_parse_launch(
        "appsrc name=src ! decodebin ! audioconvert ! audioresample ! "
        "audio/x-raw,format=S16LE,layout=interleaved,channels=[1,2] ! appsink name=sink sync=false",
        &error));
    if (!pipeline || error) {
        std::string text = error_text(error, "the sound decoder could not be built");
        g_clear_error(&error);
        return Error{std::move(text)};
    }
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline.get()), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink");
    auto release = [&] {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        gst_object_unref(source);
        gst_object_unref(sink);
    };
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, encoded.size(), nullptr);
    gst_buffer_fill(buffer, 0, encoded.data(), encoded.size());
    gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

    PcmSound sound;
    GstBus* bus = gst_element_get_bus(pipeline.get());
    const gint64 deadline = g_get_monotonic_time() + kDecodeLimitUs;
    std::optional<std::string> failure;
    while (!gst_app_sink_is_eos(GST_APP_SINK(sink))) {
        if (g_get_monotonic_time() > deadline) {
            failure = "decoding the sound took too long";
            break;
        }
        if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            gst_message_parse_error(message, &error, nullptr);
            failure = error_text(error, "the sound could not be decoded");
            g_clear_error(&error);
            gst_message_unref(message);
            break;
        }
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 50 * GST_MSECOND);
        if (!sample) continue;
        const GstStructure* format = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        gst_structure_get_int(format, "rate", &sound.sample_rate);
        gst_structure_get_int(format, "channels", &sound.channels);
        GstMapInfo map;
        GstBuffer* samples = gst_sample_get_buffer(sample);
        if (samples && gst_buffer_map(samples, &map, GST_MAP_READ)) {
            const std::size_t count = map.size / sizeof(std::int16_t);
            const std::size_t at = sound.samples.size();
            sound.samples.resize(at + count);
            std::memcpy(sound.samples.data() + at, map.data, count * sizeof(std::int16_t));
            gst_buffer_unmap(samples, &map);
        }
        gst_sample_unref(sample);
    }
    gst_object_unref(bus);
    release();
    if (failure) return Error{std::move(*failure)};
    if (sound.samples.empty() || sound.sample_rate <= 0) {
        return Error{"the sound file holds no audio"};
    }
    return sound;
}

// One decoding on its way through GLib's worker pool.
struct DecodeJob {
    std::vector<std::uint8_t> encoded;
    std::function<void(Result<PcmSound>)> done;
    std::optional<Result<PcmSound>> result;
};

void decode_thread_cb(GTask* task, gpointer /*source*/, gpointer data, GCancellable* /*c*/) {
    auto* job = static_cast<DecodeJob*>(data);
    try {
        job->result = decode_now(job->encoded);
    } catch (const std::exception& error) {
        job->result = Error{std::string("decoding the sound failed: ") + error.what()};
    }
    g_task_return_boolean(task, TRUE);
}

void decode_finished_cb(GObject* /*source*/, GAsyncResult* result, gpointer /*data*/) {
    auto* job = static_cast<DecodeJob*>(g_task_get_task_data(G_TASK(result)));
    try {
        job->done(std::move(*job->result));
    } catch (const std::exception& error) {
        g_critical("sound decoding completion threw: %s", error.what());
    }
}

}  // namespace

GstSoundPlayer::GstSoundPlayer(std::string sink_factory)
    : output_(std::make_shared<OutputStream>(std::move(sink_factory))) {}

GstSoundPlayer::~GstSoundPlayer() = default;

std::unique_ptr<GstSoundPlayer> GstSoundPlayer::create(std::string sink_factory) {
    return std::unique_ptr<GstSoundPlayer>(new GstSoundPlayer(std::move(sink_factory)));
}

std::unique_ptr<Playback> GstSoundPlayer::play(std::shared_ptr<const PcmSound> sound,
                                               PlaybackHandlers handlers,
                                               std::chrono::steady_clock::time_point asked_at) {
    auto playback =
        std::make_unique<GstPlayback>(output_, next_id_++, std::move(handlers), sound->seconds());
    playback->start(*sound, asked_at);
    return playback;
}

void GstSoundPlayer::decode(std::vector<std::uint8_t> encoded,
                            std::function<void(Result<PcmSound>)> done) {
    auto job = std::make_unique<DecodeJob>(DecodeJob{std::move(encoded), std::move(done), {}});
    g_autoptr(GTask) task = g_task_new(nullptr, nullptr, decode_finished_cb, nullptr);
    g_task_set_name(task, "vorlane sound decoding");
    g_task_set_task_data(task, job.release(), [](gpointer data) {
        std::unique_ptr<DecodeJob>(static_cast<DecodeJob*>(data));
    });
    g_task_run_in_thread(task, decode_thread_cb);
}

}  // namespace vorlane::gtk
