#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// serialise themselves. The result is a complete RIFF/WAVE file.
class SpeechEngine {
  public:
    virtual ~SpeechEngine() = default;
    virtual Result<std::vector<std::uint8_t>> synthesize(const SpeechRequest& request) = 0;
};

}  // namespace vorlane
