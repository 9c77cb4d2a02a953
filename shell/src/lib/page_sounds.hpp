#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "asset_set.hpp"
#include "command_call.hpp"
#include "sound_player.hpp"
#include "speech_engine.hpp"

namespace vorlane {

// The sounds the page hears through the shell: spoken sentences and the audio
// files of its own origin (the chime), all played by the shell itself. The
// page's speech and media scripts reach them with these operations:
//
//   speech:synthesize {text, lang, rate, pitch, volume} -> {sound, duration}
//   sound:play {sound} or {source: path}    -> {playback, duration}, once it plays
//   sound:wait {playback}                   -> nothing at its end; rejects on failure
//   sound:stop {playback}                   -> nothing; the sound stops at once
//   sound:pause / sound:resume {playback}   -> nothing, once the output followed
//
// The platform supplies the player and the speech; everything here runs on
// the thread of the platform's event loop.
class PageSounds {
  public:
    // When `speech_log` names a file, each sentence the page asks to hear is
    // appended to it as one line, "<wall-clock ms>\t<text>", so that tests and
    // soak runs can count announcements from outside the program.
    PageSounds(AssetSetView assets, std::unique_ptr<SoundPlayer> player,
               std::unique_ptr<BackgroundSpeech> speech, std::string speech_log = {});
    ~PageSounds();

    PageSounds(const PageSounds&) = delete;
    PageSounds& operator=(const PageSounds&) = delete;

    // `name` is the whole operation name, e.g. "sound:play".
    void call(const std::string& name, const nlohmann::json& args, Completion done);

    // Silences every sound at once and forgets the page's sentences, as
    // when the page that asked for them has gone.
    void stop_all();

    // Decodes the page's audio files now, so that a call later finds the
    // chime ready to play at once; a file asked for before is decoded then.
    void decode_files();

  private:
    using SoundReady = std::function<void(Result<std::shared_ptr<const PcmSound>>)>;

    struct Decoded {
        std::shared_ptr<const PcmSound> sound;
        std::vector<SoundReady> waiters;
    };
    struct Active {
        std::unique_ptr<Playback> playback;
        std::optional<Result<void>> outcome;
        std::vector<Completion> waiters;
    };

    void synthesize(const nlohmann::json& args, Completion done);
    void play(const nlohmann::json& args, Completion done);
    void wait(const nlohmann::json& args, Completion done);
    void stop(const nlohmann::json& args, const Completion& done);
    void set_paused(const nlohmann::json& args, bool paused, Completion done);

    void keep_spoken(Result<PcmSound> sound, const Completion& done);
    void file_sound(const std::string& path, SoundReady ready);
    void start(std::shared_ptr<const PcmSound> sound, Completion done,
               std::chrono::steady_clock::time_point asked_at);
    void ended(std::uint32_t id, Result<void> outcome);
    void forget_old_outcomes();
    void append_speech_log(const std::string& text) const;

    AssetSetView assets_;
    std::unique_ptr<SoundPlayer> player_;
    std::unique_ptr<BackgroundSpeech> speech_;
    std::string speech_log_;
    std::uint32_t next_id_ = 1;
    std::map<std::string, Decoded> files_;  // by asset key
    std::map<std::uint32_t, std::shared_ptr<const PcmSound>> spoken_;
    std::map<std::uint32_t, Active> playbacks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlane
