#pragma once

#include <functional>
#include <memory>

#include "speech_engine.hpp"

namespace vorlane::gtk {

using SpeechDone = std::function<void(Result<PcmSound>)>;

// Synthesises `request` on a worker thread of GLib's pool, so that the window
// never waits for the synthesiser, and calls `done` exactly once on the caller's
// thread-default main context with the samples or the engine's error text.
// The task keeps `engine` alive until the synthesis is over.
void synthesize_in_background(std::shared_ptr<SpeechEngine> engine, SpeechRequest request,
                              SpeechDone done);

// The panel's speech: libespeak-ng on GLib's worker pool. The engine is
// created with the first sentence, so that a panel that never speaks never
// loads it; when it cannot be, each sentence fails with the cause.
class BackgroundEspeak final : public BackgroundSpeech {
  public:
    void synthesize(SpeechRequest request, SpeechDone done) override;

  private:
    std::shared_ptr<SpeechEngine> engine_;
};

}  // namespace vorlane::gtk
