#pragma once

#include <memory>
#include <string>

#include "panel_book.hpp"

namespace vorlane::service {

// The panel table in the service's SQLite file.
Result<std::unique_ptr<PanelBook>> open_sqlite_panel_book(const std::string& path);

}  // namespace vorlane::service
