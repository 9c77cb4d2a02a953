#include "speech_task.hpp"

#include <gio/gio.h>

#include <exception>
#include <optional>
#include <utility>

#include "espeak_speech_engine.hpp"

namespace vorlane::gtk {
namespace {

// Everything one synthesis needs. It belongs to its GTask: the worker fills in
// `result`, and GTask hands the finished task back on the caller's context.
struct SpeechJob {
    std::shared_ptr<SpeechEngine> engine;
    SpeechRequest request;
    SpeechDone done;
    std::optional<Result<PcmSound>> result;
};

void delete_job(gpointer job) {
    std::unique_ptr<SpeechJob>(static_cast<SpeechJob*>(job));
}

void synthesize_thread_cb(GTask* task, gpointer /*source*/, gpointer task_data,
                          GCancellable* /*cancellable*/) {
    auto* job = static_cast<SpeechJob*>(task_data);
    try {
        job->result = job->engine->synthesize(job->request);
    } catch (const std::exception& error) {
        job->result = Error{std::string("speech synthesis failed: ") + error.what()};
    } catch (...) {
        job->result = Error{"speech synthesis failed"};
    }
    g_task_return_boolean(task, TRUE);
}

void synthesis_finished_cb(GObject* /*source*/, GAsyncResult* result, gpointer /*user_data*/) {
    GTask* task = G_TASK(result);
    auto* job = static_cast<SpeechJob*>(g_task_get_task_data(task));
    try {
        job->done(std::move(*job->result));
    } catch (const std::exception& error) {
        g_critical("speech completion threw: %s", error.what());
    } catch (...) {
        g_critical("speech completion threw");
    }
}

}  // namespace

void synthesize_in_background(std::shared_ptr<SpeechEngine> engine, SpeechRequest request,
                              SpeechDone done) {
    auto job = std::make_unique<SpeechJob>(
        SpeechJob{std::move(engine), std::move(request), std::move(done), std::nullopt});
    // The task holds a reference of its own while it runs; ours ends here.
    g_autoptr(GTask) task = g_task_new(nullptr, nullptr, synthesis_finished_cb, nullptr);
    g_task_set_name(task, "vorlane speech synthesis");
    g_task_set_task_data(task, job.release(), delete_job);
    g_task_run_in_thread(task, synthesize_thread_cb);
}

void BackgroundEspeak::synthesize(SpeechRequest request, SpeechDone done) {
    if (!engine_) {
        auto engine = EspeakSpeechEngine::create();
        if (!engine) {
            done(engine.error());
            return;
        }
        engine_ = std::move(engine).release_value();
    }
    synthesize_in_background(engine_, std::move(request), std::move(done));
}

}  // namespace vorlane::gtk
