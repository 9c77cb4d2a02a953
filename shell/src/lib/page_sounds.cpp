#include "page_sounds.hpp"

#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "command_handler.hpp"
#include "serve.hpp"

namespace vorlane {

namespace {

using nlohmann::json;

// Sentences synthesised but not yet played, and ended playbacks whose end the
// page has not asked for, are kept this many at most: a page that reloads in
// between leaves them behind.
constexpr std::size_t kKeptSounds = 4;
constexpr std::size_t kKeptOutcomes = 8;

constexpr const char* kStoppedText = "the sound was stopped";

bool is_audio_file(std::string_view key) {
    return content_type_for_extension(key).starts_with("audio/");
}

// The id of a sound or a playback; nothing when it is missing or not an id,
// which the callers answer as an unknown sound or playback.
std::optional<std::uint32_t> id_argument(const json& args, const char* name) {
    auto id = unsigned_argument(args, name, "sound");
    if (!id) return std::nullopt;
    return id.value();
}

// What the page asks to hear: the text, and the voice's language, speed,
// pitch and loudness where it gives them.
Result<SpeechRequest> speech_request(const json& args) {
    auto number = [&](const char* key, double fallback) {
        return args.contains(key) && args[key].is_number() ? args[key].get<double>() : fallback;
    };
    SpeechRequest request;
    request.text = TRY(string_argument(args, "text", "speech:synthesize"));
    request.lang = args.contains("lang") && args["lang"].is_string()
                       ? args["lang"].get<std::string>()
                       : std::string("pt-BR");
    request.rate = number("rate", 1.0);
    request.pitch = number("pitch", 1.0);
    request.volume = number("volume", 1.0);
    return request;
}

template <typename Map>
void keep_newest(Map& map, std::size_t count) {
    while (map.size() > count) map.erase(map.begin());
}

}  // namespace

PageSounds::PageSounds(AssetSetView assets, std::unique_ptr<SoundPlayer> player,
                       std::unique_ptr<BackgroundSpeech> speech, std::string speech_log)
    : assets_(assets),
      player_(std::move(player)),
      speech_(std::move(speech)),
      speech_log_(std::move(speech_log)) {}

PageSounds::~PageSounds() {
    *alive_ = false;
}

void PageSounds::decode_files() {
    for (const AssetEntry& entry : assets_.entries()) {
        if (!is_audio_file(entry.key)) continue;
        file_sound(std::string(entry.key), [](const Result<std::shared_ptr<const PcmSound>>&) {});
    }
}

void PageSounds::call(const std::string& name, const json& args, Completion done) {
    if (name == "speech:synthesize") {
        synthesize(args, std::move(done));
    } else if (name == "sound:play") {
        play(args, std::move(done));
    } else if (name == "sound:wait") {
        wait(args, std::move(done));
    } else if (name == "sound:stop") {
        stop(args, done);
    } else if (name == "sound:pause" || name == "sound:resume") {
        set_paused(args, name == "sound:pause", std::move(done));
    } else {
        done(Error{"Command " + name + " is not implemented by this shell"});
    }
}

void PageSounds::stop_all() {
    auto stopped = std::move(playbacks_);
    playbacks_.clear();
    spoken_.clear();
    // Destroying the playbacks silences them; a waiter may still be there
    // when the page's process lives on.
    for (auto& [id, active] : stopped) {
        active.playback.reset();
        for (auto& waiter : active.waiters) waiter(Error{kStoppedText});
    }
}

void PageSounds::synthesize(const json& args, Completion done) {
    auto request = speech_request(args);
    if (!request) {
        done(request.error());
        return;
    }
    append_speech_log(request.value().text);

    std::weak_ptr<bool> alive = alive_;
    speech_->synthesize(std::move(request).release_value(), [this, alive, done = std::move(done)](
                                                                Result<PcmSound> spoken) mutable {
        if (alive.expired()) return;
        if (!spoken) {
            done(spoken.error());
            return;
        }
        // The sentence is brought to the output's format now, so that it
        // plays without delay when the page asks for it.
        player_->prepare(std::move(spoken).release_value(),
                         [this, alive, done = std::move(done)](Result<PcmSound> ready) {
                             if (alive.expired()) return;
                             keep_spoken(std::move(ready), done);
                         });
    });
}

// Keeps a sentence ready to play until the page asks for it, and answers
// the page with its id and length.
void PageSounds::keep_spoken(Result<PcmSound> sound, const Completion& done) {
    if (!sound) {
        done(sound.error());
        return;
    }
    const std::uint32_t id = next_id_++;
    const double seconds = sound.value().seconds();
    spoken_[id] = std::make_shared<const PcmSound>(std::move(sound).release_value());
    keep_newest(spoken_, kKeptSounds);
    done(reply({{"sound", id}, {"duration", seconds}}));
}

void PageSounds::append_speech_log(const std::string& text) const {
    // Nothing is written unless asked for, since the sentences carry
    // patients' names.
    if (speech_log_.empty()) return;
    std::unique_ptr<FILE, decltype(&std::fclose)> log(std::fopen(speech_log_.c_str(), "a"),
                                                      &std::fclose);
    if (!log) return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::fprintf(log.get(), "%lld\t%s\n", static_cast<long long>(now.count()), text.c_str());
}

void PageSounds::play(const json& args, Completion done) {
    // A file is asked for now even when it must be decoded first: the page
    // times what follows the chime from this moment.
    const auto asked_at = std::chrono::steady_clock::now();
    if (auto id = id_argument(args, "sound")) {
        auto found = spoken_.find(*id);
        if (found == spoken_.end()) {
            done(Error{"no such sound"});
            return;
        }
        auto sound = std::move(found->second);
        spoken_.erase(found);
        start(std::move(sound), std::move(done), asked_at);
        return;
    }
    auto source = string_argument(args, "source", "sound:play");
    if (!source) {
        done(source.error());
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    file_sound(source.value(), [this, alive, asked_at, done = std::move(done)](
                                   Result<std::shared_ptr<const PcmSound>> sound) {
        if (alive.expired()) return;
        if (!sound) {
            done(sound.error());
            return;
        }
        start(std::move(sound).value(), done, asked_at);
    });
}

// The decoded samples of an audio file of the page's own origin, decoded on
// first use and kept; a file that cannot be decoded is tried again later.
void PageSounds::file_sound(const std::string& path, SoundReady ready) {
    const std::string key = asset_key(path);
    auto found = files_.find(key);
    if (found != files_.end()) {
        if (found->second.sound) {
            ready(found->second.sound);
        } else {
            found->second.waiters.push_back(std::move(ready));
        }
        return;
    }
    auto bytes = is_audio_file(key) ? assets_.get(key) : std::nullopt;
    if (!bytes) {
        ready(Error{"no such sound: " + key});
        return;
    }
    files_[key].waiters.push_back(std::move(ready));
    std::weak_ptr<bool> alive = alive_;
    player_->decode(std::move(*bytes), [this, alive, key](Result<PcmSound> decoded) {
        if (alive.expired()) return;
        auto entry = files_.find(key);
        if (entry == files_.end()) return;
        auto waiters = std::move(entry->second.waiters);
        if (decoded) {
            entry->second.sound = std::make_shared<const PcmSound>(std::move(decoded).value());
            for (auto& waiter : waiters) waiter(entry->second.sound);
        } else {
            const Error& error = decoded.error();
            files_.erase(entry);
            for (auto& waiter : waiters) waiter(error);
        }
    });
}

// Plays `sound`; `done` answers once it has begun, or with the cause when it
// could not begin. Its end is kept for "sound:wait".
void PageSounds::start(std::shared_ptr<const PcmSound> sound, Completion done,
                       std::chrono::steady_clock::time_point asked_at) {
    const std::uint32_t id = next_id_++;
    const double seconds = sound->seconds();
    auto beginning = std::make_shared<Completion>(std::move(done));
    std::weak_ptr<bool> alive = alive_;
    PlaybackHandlers handlers;
    handlers.started = [alive, beginning, id, seconds] {
        if (alive.expired()) return;
        if (auto first = std::exchange(*beginning, nullptr)) {
            first(reply({{"playback", id}, {"duration", seconds}}));
        }
    };
    handlers.ended = [this, alive, beginning, id, seconds](Result<void> outcome) {
        if (alive.expired()) return;
        if (auto first = std::exchange(*beginning, nullptr)) {
            if (!outcome) {
                playbacks_.erase(id);
                first(outcome.error());
                return;
            }
            first(reply({{"playback", id}, {"duration", seconds}}));
        }
        ended(id, std::move(outcome));
    };
    playbacks_[id].playback = player_->play(std::move(sound), std::move(handlers), asked_at);
}

void PageSounds::ended(std::uint32_t id, Result<void> outcome) {
    auto found = playbacks_.find(id);
    if (found == playbacks_.end()) return;
    if (found->second.waiters.empty()) {
        found->second.outcome = std::move(outcome);
        forget_old_outcomes();
        return;
    }
    auto waiters = std::move(found->second.waiters);
    playbacks_.erase(found);
    for (auto& waiter : waiters) waiter(outcome ? nothing() : CommandResult(outcome.error()));
}

void PageSounds::forget_old_outcomes() {
    std::size_t kept = 0;
    for (auto it = playbacks_.rbegin(); it != playbacks_.rend(); ++it) {
        if (it->second.outcome) ++kept;
    }
    for (auto it = playbacks_.begin(); it != playbacks_.end() && kept > kKeptOutcomes;) {
        if (it->second.outcome) {
            it = playbacks_.erase(it);
            --kept;
        } else {
            ++it;
        }
    }
}

void PageSounds::wait(const json& args, Completion done) {
    const auto id = id_argument(args, "playback");
    auto found = id ? playbacks_.find(*id) : playbacks_.end();
    if (found == playbacks_.end()) {
        done(Error{"no such playback"});
        return;
    }
    if (found->second.outcome) {
        const Result<void> outcome = *found->second.outcome;
        playbacks_.erase(found);
        done(outcome ? nothing() : CommandResult(outcome.error()));
        return;
    }
    found->second.waiters.push_back(std::move(done));
}

void PageSounds::stop(const json& args, const Completion& done) {
    const auto id = id_argument(args, "playback");
    auto found = id ? playbacks_.find(*id) : playbacks_.end();
    if (found != playbacks_.end()) {
        auto waiters = std::move(found->second.waiters);
        // Destroying the playback silences it at once.
        playbacks_.erase(found);
        for (auto& waiter : waiters) waiter(Error{kStoppedText});
    }
    done(nothing());
}

void PageSounds::set_paused(const json& args, bool paused, Completion done) {
    const auto id = id_argument(args, "playback");
    auto found = id ? playbacks_.find(*id) : playbacks_.end();
    if (found == playbacks_.end() || !found->second.playback || found->second.outcome) {
        done(Error{"no such playback"});
        return;
    }
    found->second.playback->set_paused(paused,
                                       [done = std::move(done)](const Result<void>& result) {
                                           done(result ? nothing() : CommandResult(result.error()));
                                       });
}

}  // namespace vorlane
