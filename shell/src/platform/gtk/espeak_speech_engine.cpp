#include "espeak_speech_engine.hpp"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <utility>

namespace vorlane::gtk {
namespace {

// libespeak-ng's synthesiser is global to the process; this guards all of it.
std::mutex& espeak_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Sample rate after initialisation, or 0 when libespeak-ng could not start.
// Only read and written with espeak_mutex() held.
int espeak_sample_rate = -1;

// Web Speech ranges: rate 0.1 to 10 (1 = normal), pitch 0 to 2 (1 = normal),
// volume 0 to 1. Anything else, NaN included, is brought into range.
double clamp_or(double value, double low, double high, double otherwise) {
    if (!std::isfinite(value)) return otherwise;
    return std::clamp(value, low, high);
}

int espeak_rate_for(double rate) {
    const double words_per_minute = espeakRATE_NORMAL * clamp_or(rate, 0.1, 10.0, 1.0);
    return static_cast<int>(std::lround(
        std::clamp(words_per_minute, double{espeakRATE_MINIMUM}, double{espeakRATE_MAXIMUM})));
}

// espeak-ng's pitch is 0 to 100 with 50 as the voice's own.
int espeak_pitch_for(double pitch) {
    return static_cast<int>(std::lround(clamp_or(pitch, 0.0, 2.0, 1.0) * 50.0));
}

// espeak-ng's volume is 0 to 200 with 100 as the voice's normal loudness, which
// is what a Web Speech volume of 1 means.
int espeak_volume_for(double volume) {
    return static_cast<int>(std::lround(clamp_or(volume, 0.0, 1.0, 1.0) * 100.0));
}

int collect_samples_cb(short* samples, int count, espeak_EVENT* events) {
    if (samples != nullptr && count > 0 && events != nullptr) {
        auto* sink = static_cast<std::vector<std::int16_t>*>(events->user_data);
        sink->insert(sink->end(), samples, samples + count);
    }
    return 0;  // go on synthesising
}

// Chooses the voice for a language: the full tag, then its primary language,
// then the panel's own voice. Caller holds espeak_mutex().
bool select_voice(const std::string& bcp47) {
    const std::string full = espeak_voice_name_for(bcp47);
    std::vector<std::string> candidates;
    if (!full.empty()) {
        candidates.push_back(full);
        const auto dash = full.find('-');
        if (dash != std::string::npos) candidates.push_back(full.substr(0, dash));
    }
    candidates.emplace_back(EspeakSpeechEngine::kFallbackVoice);
    return std::any_of(candidates.begin(), candidates.end(), [](const std::string& name) {
        return espeak_SetVoiceByName(name.c_str()) == EE_OK;
    });
}

}  // namespace

std::string espeak_voice_name_for(const std::string& bcp47) {
    std::string name;
    name.reserve(bcp47.size());
    for (const char c : bcp47) {
        name.push_back(c == '_' ? '-'
                                : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return name;
}

Result<std::unique_ptr<EspeakSpeechEngine>> EspeakSpeechEngine::create() {
    std::lock_guard lock(espeak_mutex());
    if (espeak_sample_rate < 0) {
        // DONT_EXIT: without it libespeak-ng ends the whole process when its
        // data files are missing.
        const int rate =
            espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        espeak_sample_rate = rate > 0 ? rate : 0;
        if (espeak_sample_rate > 0) espeak_SetSynthCallback(collect_samples_cb);
    }
    if (espeak_sample_rate == 0) {
        return Error{"espeak-ng could not be initialised (are its data files installed?)"};
    }
    if (espeak_SetVoiceByName(kFallbackVoice) != EE_OK) {
        return Error{std::string("espeak-ng has no voice \"") + kFallbackVoice + "\""};
    }
    return std::unique_ptr<EspeakSpeechEngine>(new EspeakSpeechEngine(espeak_sample_rate));
}

Result<PcmSound> EspeakSpeechEngine::synthesize(const SpeechRequest& request) {
    PcmSound sound;
    sound.sample_rate = sample_rate_;
    sound.channels = 1;
    {
        std::lock_guard lock(espeak_mutex());
        if (!select_voice(request.lang)) {
            return Error{"espeak-ng has no voice for \"" + request.lang + "\""};
        }
        espeak_SetParameter(espeakRATE, espeak_rate_for(request.rate), 0);
        espeak_SetParameter(espeakPITCH, espeak_pitch_for(request.pitch), 0);
        espeak_SetParameter(espeakVOLUME, espeak_volume_for(request.volume), 0);
        // The size counts the terminating NUL, as libespeak-ng expects.
        const espeak_ERROR status =
            espeak_Synth(request.text.c_str(), request.text.size() + 1, 0, POS_CHARACTER, 0,
                         espeakCHARS_UTF8, nullptr, &sound.samples);
        if (status != EE_OK) {
            return Error{"espeak-ng failed to synthesise the text (error " +
                         std::to_string(static_cast<int>(status)) + ")"};
        }
    }
    return sound;
}

}  // namespace vorlane::gtk
