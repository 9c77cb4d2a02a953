#include "gtk_sound_operations.hpp"

#include <memory>

#include "gst_sound_player.hpp"
#include "speech_task.hpp"

namespace vorlane::gtk {

namespace {

// The audio files wait this long before they are decoded: decoding, and on a
// user's first start GStreamer listing its plugins (seconds of processor
// time), would otherwise take the processor from the page's first screen.
constexpr guint kDecodeDelaySeconds = 10;

// Tests, benchmarks and soak runs count announcements from outside the
// program: VORLANE_SPEECH_LOG names the file each sentence is appended to.
std::string speech_log_path() {
    const char* path = g_getenv("VORLANE_SPEECH_LOG");
    return path ? std::string(path) : std::string();
}

}  // namespace

GtkSoundOperations::GtkSoundOperations(AssetSetView assets)
    : sounds_(assets, GstSoundPlayer::create(), std::make_unique<BackgroundEspeak>(),
              speech_log_path()) {
    // The chime is decoded once the panel has started, so that a call later
    // finds it ready to play at once.
    decode_timer_ = g_timeout_add_seconds(kDecodeDelaySeconds, decode_files_cb, this);
}

GtkSoundOperations::~GtkSoundOperations() {
    if (decode_timer_ != 0) g_source_remove(decode_timer_);
}

gboolean GtkSoundOperations::decode_files_cb(gpointer self) {
    auto* operations = static_cast<GtkSoundOperations*>(self);
    operations->decode_timer_ = 0;
    operations->sounds_.decode_files();
    return G_SOURCE_REMOVE;
}

}  // namespace vorlane::gtk
