/*
 * Checks that synthesize_in_background runs an engine away from the calling thread and delivers
 * its answer through the default main context. Two tests use a scripted engine that needs no
 * synthesiser, so threads and error texts can be compared exactly; the last sends several texts to
 * the real espeak engine at once. The pattern is to start the task, iterate the main context until
 * the callback has stored a result, and only then look at it. Callbacks write to locals of the
 * function that started them, which therefore has to wait for them.
 */
#include "speech_task.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "espeak_speech_engine.hpp"
#include "pcm_analysis.hpp"

namespace vorlane::gtk {
namespace {

// An engine that answers from the worker without a synthesiser, recording on
// which thread it ran.
class ScriptedEngine : public SpeechEngine {
  public:
    enum class Behaviour { kEcho, kFail, kThrow };
    explicit ScriptedEngine(Behaviour behaviour) : behaviour_(behaviour) {}

    Result<PcmSound> synthesize(const SpeechRequest& request) override {
        // Recorded before the switch, so the thread is known even when the behaviour is to fail or
        // to throw.
        worker_thread = std::this_thread::get_id();
        switch (behaviour_) {
            case Behaviour::kEcho: {
                // The text's bytes, one a sample.
                PcmSound echo;
                echo.sample_rate = 22050;
                // The cast to uint8_t keeps bytes above 0x7F positive. Where char is signed, 0xC3
                // would otherwise become the sample -61 instead of 195.
                for (const char c : request.text)
                    echo.samples.push_back(static_cast<std::uint8_t>(c));
                return echo;
            }
            case Behaviour::kFail:
                return Error{"sem voz"};
            case Behaviour::kThrow:
                throw std::runtime_error("motor quebrado");
        }
        return Error{"unreachable"};
    }

    // Atomic because the worker writes it and the test reads it from its own thread.
    std::atomic<std::thread::id> worker_thread{};

  private:
    Behaviour behaviour_;
};

struct Completion {
    // Empty until the callback has run, which is the condition the loop in run waits for. A failed
    // synthesis fills it too.
    std::optional<Result<PcmSound>> result;
    std::thread::id thread;
};

// Starts the synthesis and runs the main context until it has answered.
Completion run(std::shared_ptr<SpeechEngine> engine, SpeechRequest request) {
    Completion completion;
    // Capturing the local completion by reference is valid because run does not return before this
    // callback has filled in the result.
    synthesize_in_background(std::move(engine), std::move(request), [&](Result<PcmSound> result) {
        completion.result = std::move(result);
        completion.thread = std::this_thread::get_id();
    });
    while (!completion.result) g_main_context_iteration(nullptr, TRUE);
    return completion;
}

TEST(SpeechTask, RunsOnWorkerAndAnswersOnTheCallersThread) {
    // Kept as a ScriptedEngine pointer so that worker_thread can still be read after the task is
    // done.
    auto engine = std::make_shared<ScriptedEngine>(ScriptedEngine::Behaviour::kEcho);
    const Completion completion = run(engine, SpeechRequest{"olá", "pt-BR"});
    ASSERT_TRUE(completion.result->ok());
    // Three characters give four samples, since "á" is the two bytes 0xC3 0xA1 in UTF-8.
    EXPECT_EQ(completion.result->value().samples,
              (std::vector<std::int16_t>{'o', 'l', 0xC3, 0xA1}));
    EXPECT_EQ(completion.thread, std::this_thread::get_id());
    EXPECT_NE(engine->worker_thread.load(), std::this_thread::get_id());
}

TEST(SpeechTask, EngineErrorsAndExceptionsBecomeErrorResults) {
    // An Error returned by the engine comes through unchanged, while the what() text of an
    // exception is put behind a fixed prefix.
    const std::pair<ScriptedEngine::Behaviour, const char*> cases[] = {
        {ScriptedEngine::Behaviour::kFail, "sem voz"},
        {ScriptedEngine::Behaviour::kThrow, "speech synthesis failed: motor quebrado"},
    };
    for (const auto& [behaviour, message] : cases) {
        const Completion completion =
            run(std::make_shared<ScriptedEngine>(behaviour), SpeechRequest{"x", "pt-BR"});
        ASSERT_FALSE(completion.result->ok());
        EXPECT_EQ(completion.result->error().message, message);
    }
}

TEST(SpeechTask, ConcurrentRequestsToEspeakAllCompleteIntact) {
    auto created = EspeakSpeechEngine::create();
    ASSERT_TRUE(created.ok()) << created.error().message;
    std::shared_ptr<SpeechEngine> engine = std::move(created).value();
    const std::vector<std::string> texts = {"Maria da Silva", "SALA DE TRIAGEM",
                                            "CONSULTÓRIO MÉDICO", "João Pereira"};
    // Reference sounds, made one after another on this thread before any background task exists.
    std::vector<Pcm> expected;
    for (const auto& text : texts) {
        auto sound = engine->synthesize(SpeechRequest{text, "pt-BR"});
        ASSERT_TRUE(sound.ok());
        expected.push_back(Pcm{sound.value().sample_rate, sound.value().samples});
    }

    // All requests are in flight at once; the engine must serialise them, or
    // the samples of different texts would mix.
    std::vector<std::optional<Result<PcmSound>>> answers(texts.size());
    // The vector already has its full size, so the slots never move while tasks are pending. Each
    // callback holds its own copy of i and fills its own slot, whatever order the answers come in.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        synthesize_in_background(
            engine, SpeechRequest{texts[i], "pt-BR"},
            [&answers, i](Result<PcmSound> result) { answers[i] = std::move(result); });
    }
    engine.reset();  // the tasks keep the engine alive
    auto all_answered = [&] {
        for (const auto& answer : answers) {
            if (!answer) return false;
        }
        return true;
    };
    while (!all_answered()) g_main_context_iteration(nullptr, TRUE);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(answers[i]->ok()) << texts[i];
        const Pcm got{answers[i]->value().sample_rate, answers[i]->value().samples};
        // Timing varies slightly with what was spoken before, but samples of
        // two texts mixed together would be far off in length.
        const double want = expected[i].seconds();
        // The tolerance is 5 % of the reference: for 2.00 s, anything from 1.90 to 2.10 s passes.
        EXPECT_NEAR(got.seconds(), want, want * 0.05) << texts[i];
        // Rules out silence of the right length, which the duration check alone would accept.
        EXPECT_GT(got.rms(), 500.0) << texts[i];
    }
}

}  // namespace
}  // namespace vorlane::gtk
