#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech_engine.hpp"

namespace vorlane::gtk {

// Speech from libespeak-ng, synthesised to memory. The panel speaks Brazilian
// Portuguese; other languages get the closest espeak-ng voice, and a language
// espeak-ng does not know falls back to the panel's own voice.
//
// libespeak-ng keeps one global synthesiser per process and is not thread-safe,
// so every engine object shares it and synthesis runs one request at a time.
class EspeakSpeechEngine final : public SpeechEngine {
  public:
    // The voice used when the requested language has none.
    static constexpr const char* kFallbackVoice = "pt-br";

    // Initialises libespeak-ng (once per process) and checks that the fallback
    // voice exists.
    static Result<std::unique_ptr<EspeakSpeechEngine>> create();

    // Mono samples at the engine's own rate.
    Result<PcmSound> synthesize(const SpeechRequest& request) override;

    // The sample rate of the speech this engine makes.
    int sample_rate() const { return sample_rate_; }

  private:
    explicit EspeakSpeechEngine(int sample_rate) : sample_rate_(sample_rate) {}

    int sample_rate_;
};

// The espeak-ng voice name for a BCP 47 language tag ("pt-BR" -> "pt-br").
// Exposed for tests; the result is lower case with "-" separators.
std::string espeak_voice_name_for(const std::string& bcp47);

}  // namespace vorlane::gtk
