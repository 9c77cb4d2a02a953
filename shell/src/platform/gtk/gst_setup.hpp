#pragma once

#include <gst/gst.h>

#include <string>

#include "gobject_ptr.hpp"
#include "vorlane/result.hpp"

namespace vorlane::gtk {

// The format every sound is brought to once, when it is decoded or prepared,
// and the output stream plays: 16-bit stereo at the usual rate of sound
// servers.
constexpr int kOutputRate = 44100;
constexpr int kOutputChannels = 2;

// GStreamer's caps text of that format.
inline constexpr const char* kOutputCaps =
    "audio/x-raw,format=S16LE,layout=interleaved,rate=44100,channels=2";

// GStreamer, initialised once per process on whichever thread asks first, or
// the reason it cannot be. On a machine's first run it builds its plugin
// registry, which takes seconds, so the shell first asks from a worker
// (decoding the chime) rather than from the window's thread.
const Result<void>& gstreamer_ready();

// A new element of `factory`, or null. GStreamer hands out floating
// references; the pointer owns a real one.
GObjectPtr<GstElement> make_element(const char* factory, const char* name = nullptr);

// The output to play on, already opened: the named one, or, when `factory` is
// empty, the best-ranked audio output that opens.
Result<GObjectPtr<GstElement>> open_sink(const std::string& factory);

// A GLib error's text, or `fallback` when there is none.
std::string error_text(GError* error, const char* fallback);

}  // namespace vorlane::gtk
