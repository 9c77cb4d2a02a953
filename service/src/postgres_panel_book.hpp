#pragma once

#include <memory>
#include <string>

#include "panel_book.hpp"

namespace vorlane::service {

// The panel table in a PostgreSQL database that several instances share.
Result<std::unique_ptr<PanelBook>> open_postgres_panel_book(const std::string& url);

}  // namespace vorlane::service
