#include "app_config.hpp"

namespace vorlane {

const WindowConfig* AppConfig::window(std::string_view label) const {
    for (const auto& window : windows) {
        if (window.label == label) {
            return &window;
        }
    }
    return nullptr;
}

AppConfig fixed_app_config(std::string_view version_text) {
    AppConfig config;
    config.identity.product_name = "vorlane";
    config.identity.version_text = std::string(version_text);
    config.identity.identifier = "com.vorlane.painel";

    WindowConfig main_window;
    main_window.label = "main";
    main_window.create_at_start = true;
    main_window.page = "index.html";
    main_window.title = "Painel de Chamadas";
    main_window.width = 1280.0;
    main_window.height = 720.0;
    main_window.centered = true;
    // The panel hangs on a waiting-room screen: it opens borderless over the
    // whole monitor and has no frame of its own.
    main_window.fullscreen = true;
    main_window.decorations = false;
    config.windows.push_back(std::move(main_window));

    config.build.page_dir = "../src";
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    return config;
}

}  // namespace vorlane
