#include "postgres_panel_book.hpp"

#include "postgres.hpp"
#include "sql_panel_book.hpp"

namespace vorlane::service {

Result<std::unique_ptr<PanelBook>> open_postgres_panel_book(const std::string& url) {
    auto link = TRY(postgres::SqlLink::open(url));
    // Instances starting together may both create the tables; the advisory
    // lock keeps that orderly.
    return std::unique_ptr<PanelBook>(
        TRY(SqlPanelBook::open(std::move(link), "SELECT pg_advisory_xact_lock(7306202603);")));
}

}  // namespace vorlane::service
