#pragma once

#include <glib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "asset_set.hpp"
#include "command_call.hpp"
#include "page_sounds.hpp"

namespace vorlane::gtk {

// The "speech" and "sound" operations on this platform: the page's sounds,
// played by GStreamer and spoken by libespeak-ng.
class GtkSoundOperations {
  public:
    explicit GtkSoundOperations(AssetSetView assets);
    ~GtkSoundOperations();

    GtkSoundOperations(const GtkSoundOperations&) = delete;
    GtkSoundOperations& operator=(const GtkSoundOperations&) = delete;

    void call(const std::string& name, const nlohmann::json& args, Completion done) {
        sounds_.call(name, args, std::move(done));
    }

    // The page has gone away: its sounds stop.
    void stop_all() { sounds_.stop_all(); }

  private:
    static gboolean decode_files_cb(gpointer self);

    PageSounds sounds_;
    guint decode_timer_ = 0;
};

}  // namespace vorlane::gtk
