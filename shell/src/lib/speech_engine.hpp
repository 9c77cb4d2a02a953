#pragma once

#include <functional>
#include <string>

#include "sound_player.hpp"
#include "vorlane/result.hpp"

namespace vorlane {

struct SpeechRequest {
    std::string text;     // UTF-8 exactly as the page gave it
    std::string lang;     // BCP 47, e.g. "pt-BR"
    double rate = 1.0;    // 1 = the voice's normal speed
    double pitch = 1.0;   // 0..2, 1 = normal
    double volume = 1.0;  // 0..1
};

// A text-to-speech engine. `synthesize` blocks and may run on any thread (the
// platform calls it from a worker), so implementations must be thread-safe or
// serialise themselves. The result is the engine's own samples, at its own
// rate and channel count; the sound player brings them to its output's.
class SpeechEngine {
  public:
    virtual ~SpeechEngine() = default;
    virtual Result<PcmSound> synthesize(const SpeechRequest& request) = 0;
};

// Speech synthesised away from the caller's thread: `done` is called exactly
// once on the caller's thread, with the samples or the cause.
class BackgroundSpeech {
  public:
    virtual ~BackgroundSpeech() = default;
    virtual void synthesize(SpeechRequest request, std::function<void(Result<PcmSound>)> done) = 0;
};

}  // namespace vorlane
