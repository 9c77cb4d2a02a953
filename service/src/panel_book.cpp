#include "panel_book.hpp"

#include "postgres_panel_book.hpp"
#include "sqlite_panel_book.hpp"
#include "storage_factory.hpp"

namespace vorlane::service {

Result<std::unique_ptr<PanelBook>> open_panel_book(const std::string& location) {
    if (names_postgresql(location)) {
        auto opened = PostgresPanelBook::open(location);
        if (!opened) {
            return opened.error();
        }
        return std::unique_ptr<PanelBook>(std::move(opened).value());
    }
    auto opened = SqlitePanelBook::open(location);
    if (!opened) {
        return opened.error();
    }
    return std::unique_ptr<PanelBook>(std::move(opened).value());
}

}  // namespace vorlane::service
