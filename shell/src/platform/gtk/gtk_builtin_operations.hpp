#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app_context.hpp"
#include "dispatcher.hpp"
#include "gtk_sound_operations.hpp"
#include "image_table.hpp"

namespace vorlane::gtk {

class MainWindow;
class PanelWebView;

// The shell's built-in operations on GTK, GLib and GIO. The dispatcher has
// already checked the grant (and the URL opener's scope), so every name that
// arrives here may be answered. Answers come from the real window, monitors
// and file system; menus and tray icons do not exist in this kiosk and are
// refused with a text that says so.
class GtkBuiltinOperations final : public BuiltinOperations {
  public:
    GtkBuiltinOperations(const AppContext& context, MainWindow& window);
    ~GtkBuiltinOperations() override;

    // The web view that receives events emitted by the shell.
    void attach(PanelWebView& web_view) { web_view_ = &web_view; }
    void detach() { web_view_ = nullptr; }

    void call(const std::string& name, const nlohmann::json& args, Completion done) override;

    // The page has gone away (reloaded, replaced, its process ended): its
    // sounds stop.
    void page_gone() { sounds_.stop_all(); }

  private:
    CommandResult window_operation(const std::string& operation, const nlohmann::json& args);
    CommandResult webview_operation(const std::string& operation, const nlohmann::json& args);
    CommandResult app_operation(const std::string& operation, const nlohmann::json& args);
    CommandResult event_operation(const std::string& operation, const nlohmann::json& args);
    CommandResult path_operation(const std::string& operation, const nlohmann::json& args);
    CommandResult resources_operation(const std::string& operation, const nlohmann::json& args);
    void opener_operation(const std::string& operation, const nlohmann::json& args,
                          Completion done);

    const AppContext& context_;
    MainWindow& window_;
    PanelWebView* web_view_ = nullptr;

    // Ids of every resource the page holds: images, event and app listeners.
    std::uint32_t next_id_ = 1;
    ImageTable images_;
    std::map<std::uint32_t, std::string> event_listeners_;  // id -> event name
    std::set<std::uint32_t> app_listeners_;
    // Speech and the page's own sounds, played by the shell.
    GtkSoundOperations sounds_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlane::gtk
