/*
 * Opens a panel book on an SQLite connection of its own; when the book fails to open, the path is
 * put before its message.
 */
#include "sqlite_panel_book.hpp"

#include "sql_panel_book.hpp"
#include "sqlite.hpp"

namespace vorlane::service {

Result<std::unique_ptr<PanelBook>> open_sqlite_panel_book(const std::string& path) {
    auto connection = TRY(sqlite::Connection::open(path));
    auto book = SqlPanelBook::open(std::move(connection));
    if (!book) {
        return Error{path + ": " + book.error().message};
    }
    return std::unique_ptr<PanelBook>(std::move(book).value());
}

}  // namespace vorlane::service
