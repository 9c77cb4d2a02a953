/*
 * Opens the panel book in PostgreSQL or SQLite, whichever the location names, and hands back that
 * opener's result or error unchanged.
 */
#include "panel_book.hpp"

#include "postgres_panel_book.hpp"
#include "sqlite_panel_book.hpp"
#include "storage_factory.hpp"

namespace vorlane::service {

Result<std::unique_ptr<PanelBook>> open_panel_book(const std::string& location) {
    return names_postgresql(location) ? open_postgres_panel_book(location)
                                      : open_sqlite_panel_book(location);
}

}  // namespace vorlane::service
