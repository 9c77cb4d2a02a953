/*
 * Turns sound bytes into the output stream's sample format on a worker thread. Both entry points
 * wrap their input in a closure for run_in_background(), which puts it in a SoundJob owned by a
 * GTask. The closure ends in convert_now(), which builds a short-lived pipeline from appsrc to
 * appsink and drains it. The result waits in the job until job_finished_cb() passes it to `done`
 * on the main context that started the task.
 */
#include "gst_sound_decoding.hpp"

#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "gobject_ptr.hpp"
#include "gst_setup.hpp"

namespace vorlane::gtk {

namespace {

// How long bringing one sound to the output's format may take before it is
// given up.
constexpr gint64 kDecodeLimitUs = gint64{10} * G_USEC_PER_SEC;

// Runs `bytes` through a pipeline that reads them with `reader` (from an
// appsrc named "src") and ends in the output's format, and collects the
// samples. `duration` times raw samples, which carry no time of their own.
// Blocks; runs on a worker thread.
Result<PcmSound> convert_now(const std::string& reader, std::span<const std::uint8_t> bytes,
                             std::optional<GstClockTime> duration) {
    TRY(gstreamer_ready());
    GError* error = nullptr;
    const std::string description = reader + " ! audioconvert ! audioresample ! " + kOutputCaps +
                                    " ! appsink name=sink sync=false";
    auto pipeline = GObjectPtr<GstElement>::ref(gst_parse_launch(description.c_str(), &error));
    // gst_parse_launch can return a pipeline and still set an error, so a partly built pipeline is
    // refused too.
    if (!pipeline || error) {
        std::string text = error_text(error, "the sound decoder could not be built");
        g_clear_error(&error);
        return Error{std::move(text)};
    }
    // Lookups by name return a full reference, hence adopt(), while the freshly parsed pipeline is
    // floating, hence ref().
    auto source =
        GObjectPtr<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    auto sink = GObjectPtr<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
    gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
    if (duration) {
        GST_BUFFER_PTS(buffer) = 0;
        GST_BUFFER_DURATION(buffer) = *duration;
    }
    // The push takes ownership of the buffer, so it is not released here. End of stream follows at
    // once because this one buffer is the whole input; without it the sink would not reach its end
    // and the loop below would run into its limit.
    gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(source.get()));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

    PcmSound sound;
    sound.sample_rate = kOutputRate;
    sound.channels = kOutputChannels;
    GstBus* bus = gst_element_get_bus(pipeline.get());
    const gint64 deadline = g_get_monotonic_time() + kDecodeLimitUs;
    std::optional<std::string> failure;
    while (!gst_app_sink_is_eos(GST_APP_SINK(sink.get()))) {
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
        // The wait is at most 50 ms, so a pipeline that delivers nothing still has its deadline
        // and its bus checked about twenty times a second.
        GstSample* sample =
            gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 50 * GST_MSECOND);
        if (!sample) continue;
        GstMapInfo map;
        GstBuffer* samples = gst_sample_get_buffer(sample);
        if (samples && gst_buffer_map(samples, &map, GST_MAP_READ)) {
            // Counted in single samples, not frames: 4096 bytes hold 2048 samples, or 1024 stereo
            // frames.
            const std::size_t count = map.size / sizeof(std::int16_t);
            const std::size_t at = sound.samples.size();
            sound.samples.resize(at + count);
            std::memcpy(sound.samples.data() + at, map.data, count * sizeof(std::int16_t));
            gst_buffer_unmap(samples, &map);
        }
        gst_sample_unref(sample);
    }
    gst_object_unref(bus);
    // GStreamer requires the NULL state before an element's last reference goes. The failures
    // above break out of the loop rather than return, so that they pass through here too.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (failure) return Error{std::move(*failure)};
    if (sound.samples.empty()) return Error{"the sound file holds no audio"};
    return sound;
}

Result<PcmSound> decode_now(const std::vector<std::uint8_t>& encoded) {
    return convert_now("appsrc name=src ! decodebin", encoded, std::nullopt);
}

Result<PcmSound> prepare_now(const PcmSound& sound) {
    // Rate and channel count are divisors below, so zero must not get through; more than two
    // channels are refused, not mixed down.
    if (sound.sample_rate <= 0 || sound.channels <= 0 || sound.channels > 2) {
        return Error{"the sound's samples have no usable format"};
    }
    if (sound.samples.empty()) return Error{"the sound holds no audio"};
    const std::string reader =
        "appsrc name=src format=time caps=\"audio/x-raw,format=S16LE,layout=interleaved,rate=" +
        std::to_string(sound.sample_rate) + ",channels=" + std::to_string(sound.channels) + "\"";
    // 48000 samples in two channels are 24000 frames; at 24000 Hz the duration passed on is
    // exactly one GST_SECOND.
    const auto frames = static_cast<guint64>(sound.samples.size() / sound.channels);
    return convert_now(reader,
                       {reinterpret_cast<const std::uint8_t*>(sound.samples.data()),
                        sound.samples.size() * sizeof(std::int16_t)},
                       gst_util_uint64_scale_int(frames, GST_SECOND, sound.sample_rate));
}

// One conversion on its way through GLib's worker pool.
struct SoundJob {
    std::function<Result<PcmSound>()> work;
    SoundDone done;
    // Empty until the worker fills it; the completion reads it only after the task has returned,
    // so no lock is needed.
    std::optional<Result<PcmSound>> result;
};

void job_thread_cb(GTask* task, gpointer /*source*/, gpointer data, GCancellable* /*c*/) {
    auto* job = static_cast<SoundJob*>(data);
    // An exception must not unwind into GLib's C code; turned into an error, it still reaches
    // `done`.
    try {
        job->result = job->work();
    } catch (const std::exception& error) {
        job->result = Error{std::string("decoding the sound failed: ") + error.what()};
    }
    g_task_return_boolean(task, TRUE);
}

void job_finished_cb(GObject* /*source*/, GAsyncResult* result, gpointer /*data*/) {
    auto* job = static_cast<SoundJob*>(g_task_get_task_data(G_TASK(result)));
    try {
        job->done(std::move(*job->result));
    } catch (const std::exception& error) {
        g_critical("sound decoding completion threw: %s", error.what());
    }
}

void run_in_background(std::function<Result<PcmSound>()> work, SoundDone done) {
    auto job = std::make_unique<SoundJob>(SoundJob{std::move(work), std::move(done), {}});
    g_autoptr(GTask) task = g_task_new(nullptr, nullptr, job_finished_cb, nullptr);
    g_task_set_name(task, "vorlane sound decoding");
    // The task owns the job from here and deletes it through this callback once the completion has
    // run. The threaded run holds its own reference to the task, so the local one may go on
    // return.
    g_task_set_task_data(task, job.release(), [](gpointer data) {
        std::unique_ptr<SoundJob>(static_cast<SoundJob*>(data));
    });
    g_task_run_in_thread(task, job_thread_cb);
}

}  // namespace

void decode_in_background(std::vector<std::uint8_t> encoded, SoundDone done) {
    run_in_background([encoded = std::move(encoded)] { return decode_now(encoded); },
                      std::move(done));
}

void prepare_in_background(PcmSound sound, SoundDone done) {
    run_in_background([sound = std::move(sound)] { return prepare_now(sound); }, std::move(done));
}

}  // namespace vorlane::gtk
