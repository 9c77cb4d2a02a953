#include "gst_sound_player.hpp"

#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "gobject_ptr.hpp"

namespace vorlane::gtk {

namespace {

// The sample rate every sound is played at: the usual rate of sound servers.
constexpr int kOutputRate = 44100;

// How long decoding one file may take before it is given up.
constexpr gint64 kDecodeLimitUs = gint64{10} * G_USEC_PER_SEC;

std::string error_text(GError* error, const char* fallback) {
    return error && error->message ? std::string(error->message) : std::string(fallback);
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

class GstPlayback final : public Playback {
  public:
    GstPlayback(PlaybackHandlers handlers, double seconds)
        : handlers_(std::move(handlers)), seconds_(seconds) {}

    ~GstPlayback() override { tear_down(); }

    GstPlayback(const GstPlayback&) = delete;
    GstPlayback& operator=(const GstPlayback&) = delete;

    void start(const std::string& sink_factory, const PcmSound& sound) {
        if (const auto& ready = gstreamer_ready(); !ready) {
            fail_soon(ready.error().message);
            return;
        }
        auto sink = open_sink(sink_factory);
        if (!sink) {
            fail_soon(sink.error().message);
            return;
        }
        pipeline_ = GObjectPtr<GstElement>::ref(gst_pipeline_new("vorlane-sound"));
        auto source = make_element("appsrc");
        auto convert = make_element("audioconvert");
        auto resample = make_element("audioresample");
        auto output_format = make_element("capsfilter");
        if (!pipeline_ || !source || !convert || !resample || !output_format) {
            pipeline_.reset();
            fail_soon("GStreamer's base plugins are missing");
            return;
        }
        GstCaps* caps = gst_caps_new_simple(
            "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved",
            "rate", G_TYPE_INT, sound.sample_rate, "channels", G_TYPE_INT, sound.channels, nullptr);
        g_object_set(source.get(), "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE,
                     nullptr);
        gst_caps_unref(caps);
        // Every sound reaches the output at one rate, so the sound server
        // treats the chime and the voice alike; a stream at another rate
        // has been heard to start far later than one at the server's own.
        GstCaps* output_caps =
            gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, kOutputRate, nullptr);
        g_object_set(output_format.get(), "caps", output_caps, nullptr);
        gst_caps_unref(output_caps);
        gst_bin_add_many(GST_BIN(pipeline_.get()), GST_ELEMENT(g_object_ref(source.get())),
                         GST_ELEMENT(g_object_ref(convert.get())),
                         GST_ELEMENT(g_object_ref(resample.get())),
                         GST_ELEMENT(g_object_ref(output_format.get())),
                         GST_ELEMENT(g_object_ref(sink.value().get())), nullptr);
        if (!gst_element_link_many(source.get(), convert.get(), resample.get(), output_format.get(),
                                   sink.value().get(), nullptr)) {
            tear_down();
            fail_soon("the audio output does not take this sound");
            return;
        }

        // The whole sound goes in at once: it is short, and the pipeline's
        // own thread then never waits for this one.
        const gsize bytes = sound.samples.size() * sizeof(std::int16_t);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_fill(buffer, 0, sound.samples.data(), bytes);
        GST_BUFFER_PTS(buffer) = 0;
        GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(seconds_ * GST_SECOND);
        gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer);
        gst_app_src_end_of_stream(GST_APP_SRC(source.get()));

        GstBus* bus = gst_element_get_bus(pipeline_.get());
        bus_watch_ = gst_bus_add_watch(bus, bus_cb, this);
        gst_object_unref(bus);
        arm(GstSoundPlayer::kStartLimitMs, "the audio output did not start playing in time");
        if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            tear_down();
            fail_soon("the audio output refused to play");
        }
    }

    void set_paused(bool paused, std::function<void(Result<void>)> done) override {
        if (finished_ || !pipeline_) {
            done(Error{"the sound is no longer playing"});
            return;
        }
        target_ = paused ? GST_STATE_PAUSED : GST_STATE_PLAYING;
        state_waiters_.push_back(std::move(done));
        if (paused) {
            disarm();
        } else {
            arm(remaining_ms(), "the audio output stopped playing");
        }
        if (gst_element_set_state(pipeline_.get(), target_) == GST_STATE_CHANGE_FAILURE) {
            finish(Error{"the audio output refused to change state"});
            return;
        }
        // The change may be complete already; the bus reports it otherwise.
        GstState current = GST_STATE_VOID_PENDING;
        if (gst_element_get_state(pipeline_.get(), &current, nullptr, 0) ==
                GST_STATE_CHANGE_SUCCESS &&
            current == target_) {
            report_state();
        }
    }

  private:
    static gboolean bus_cb(GstBus* /*bus*/, GstMessage* message, gpointer data) {
        auto* self = static_cast<GstPlayback*>(data);
        try {
            return self->on_message(message);
        } catch (const std::exception& error) {
            g_critical("sound playback handler threw: %s", error.what());
        } catch (...) {
            g_critical("sound playback handler threw");
        }
        return G_SOURCE_CONTINUE;
    }

    // Handles one message of the pipeline; `this` may be gone once a handler
    // of the owner has run, so nothing is touched after one.
    gboolean on_message(GstMessage* message) {
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_EOS:
                finish({});
                return G_SOURCE_REMOVE;
            case GST_MESSAGE_ERROR: {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                std::string text = error_text(error, "the audio output failed");
                g_clear_error(&error);
                finish(Error{std::move(text)});
                return G_SOURCE_REMOVE;
            }
            case GST_MESSAGE_STATE_CHANGED: {
                if (GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline_.get())) break;
                GstState now = GST_STATE_VOID_PENDING;
                gst_message_parse_state_changed(message, nullptr, &now, nullptr);
                if (now == GST_STATE_PLAYING && !started_) {
                    started_ = true;
                    arm(remaining_ms(), "the audio output stopped playing");
                    if (handlers_.started) handlers_.started();
                    return G_SOURCE_CONTINUE;
                }
                if (now == target_) report_state();
                break;
            }
            default:
                break;
        }
        return G_SOURCE_CONTINUE;
    }

    // Answers the callers of set_paused; they may end this playback.
    void report_state() {
        auto waiters = std::move(state_waiters_);
        state_waiters_.clear();
        for (auto& done : waiters) done({});
    }

    unsigned remaining_ms() const {
        gint64 position = 0;
        if (pipeline_) gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &position);
        const double left = std::max(0.0, seconds_ - static_cast<double>(position) / GST_SECOND);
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

    // Stops the sound and reports the end, exactly once. The report comes
    // last, since its handler may destroy this object.
    void finish(Result<void> outcome) {
        if (finished_) return;
        finished_ = true;
        tear_down();
        auto waiters = std::move(state_waiters_);
        state_waiters_.clear();
        for (auto& done : waiters) done(Error{"the sound is no longer playing"});
        auto ended = std::move(handlers_.ended);
        if (ended) ended(std::move(outcome));
    }

    // The pipeline's threads are stopped and joined here. None of them ever
    // waits for this thread (messages go through the bus, asynchronously), so
    // this cannot deadlock.
    void tear_down() {
        disarm();
        if (bus_watch_) g_source_remove(std::exchange(bus_watch_, 0U));
        if (pipeline_) {
            gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
            pipeline_.reset();
        }
    }

    PlaybackHandlers handlers_;
    double seconds_;
    GObjectPtr<GstElement> pipeline_;
    guint bus_watch_ = 0;
    guint limit_ = 0;
    std::string limit_reason_;
    bool started_ = false;
    bool finished_ = false;
    GstState target_ = GST_STATE_PLAYING;
    std::vector<std::function<void(Result<void>)>> state_waiters_;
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

std::unique_ptr<GstSoundPlayer> GstSoundPlayer::create(std::string sink_factory) {
    return std::unique_ptr<GstSoundPlayer>(new GstSoundPlayer(std::move(sink_factory)));
}

std::unique_ptr<Playback> GstSoundPlayer::play(std::shared_ptr<const PcmSound> sound,
                                               PlaybackHandlers handlers) {
    auto playback = std::make_unique<GstPlayback>(std::move(handlers), sound->seconds());
    playback->start(sink_factory_, *sound);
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
