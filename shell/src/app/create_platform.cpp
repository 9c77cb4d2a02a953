// The one place that picks the concrete window platform for the program.
#include "gtk_platform.hpp"
#include "platform.hpp"

namespace vorlane {

std::unique_ptr<Platform> create_platform() {
    return gtk::GtkPlatform::create();
}

}  // namespace vorlane
