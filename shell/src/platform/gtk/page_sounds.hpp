#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "asset_set.hpp"
#include "command_call.hpp"
#include "sound_player.hpp"
#include "speech_engine.hpp"

namespace vorlane::gtk {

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
// The audio files are decoded once, a few seconds after the shell starts, so
// that the chime plays without delay; a sound asked for before then is
// decoded at once. Everything runs on the main thread.
class PageSounds {
  public:
    // `player` may be null when the machine has no sound library; every
    // playback then fails with `player_error`.
    PageSounds(AssetSetView assets, std::unique_ptr<SoundPlayer> player, std::string player_error,
               std::shared_ptr<SpeechEngine> speech = nullptr);
    ~PageSounds();

    PageSounds(const PageSounds&) = delete;
    PageSounds& operator=(const PageSounds&) = delete;

    // `name` is the whole operation name, e.g. "sound:play".
    void call(const std::string& name, const nlohmann::json& args, Completion done);

    // Silences every sound at once and forgets the page's sentences, as
    // when the page that asked for them has gone.
    void stop_all();

  private:
    using SoundReady = std::function<void(Result<std::shared_ptr<const PcmSound>>)>;

    struct Decoded {
        std::shared_ptr<const PcmSound> sound;
        std::optional<std::string> error;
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

    void file_sound(const std::string& path, SoundReady ready);
    void decode_files();
    static gboolean decode_files_cb(gpointer self);
    void start(std::shared_ptr<const PcmSound> sound, Completion done,
               std::chrono::steady_clock::time_point asked_at);
    void ended(std::uint32_t id, Result<void> outcome);
    void forget_old_outcomes();

    AssetSetView assets_;
    std::unique_ptr<SoundPlayer> player_;
    std::string player_error_;
    std::shared_ptr<SpeechEngine> speech_;
    std::uint32_t next_id_ = 1;
    std::map<std::string, Decoded> files_;  // by asset key
    std::map<std::uint32_t, std::shared_ptr<const PcmSound>> spoken_;
    std::map<std::uint32_t, Active> playbacks_;
    guint decode_timer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The audio player of this platform, or the reason there is none.
std::unique_ptr<PageSounds> make_page_sounds(AssetSetView assets);

}  // namespace vorlane::gtk
