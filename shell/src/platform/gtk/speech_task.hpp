#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speech_engine.hpp"

namespace vorlane::gtk {

using SpeechDone = std::function<void(Result<std::vector<std::uint8_t>>)>;

// Synthesises `request` on a worker thread of GLib's pool, so that the window
// never waits for the synthesiser, and calls `done` exactly once on the caller's
// thread-default main context with the WAV bytes or the engine's error text.
// The task keeps `engine` alive until the synthesis is over.
void synthesize_in_background(std::shared_ptr<SpeechEngine> engine, SpeechRequest request,
                              SpeechDone done);

// The text form of the WAV bytes that the page receives as the reply of
// "speech:synthesize" (standard base64 with padding).
std::string encode_base64(const std::vector<std::uint8_t>& bytes);

}  // namespace vorlane::gtk
