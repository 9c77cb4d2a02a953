#include "gst_setup.hpp"

#include <cstring>
#include <mutex>
#include <optional>

namespace vorlane::gtk {

namespace {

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

// Whether `sink` can be opened: an output that cannot reach its device or
// sound server fails here, before anything is played.
bool opens(GstElement* sink) {
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) return true;
    gst_element_set_state(sink, GST_STATE_NULL);
    return false;
}

}  // namespace

std::string error_text(GError* error, const char* fallback) {
    return error && error->message ? std::string(error->message) : std::string(fallback);
}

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

GObjectPtr<GstElement> make_element(const char* factory, const char* name) {
    return GObjectPtr<GstElement>::ref(gst_element_factory_make(factory, name));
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

}  // namespace vorlane::gtk
