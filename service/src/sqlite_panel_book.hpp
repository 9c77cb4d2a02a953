#pragma once

#include <mutex>

#include "panel_book.hpp"
#include "sqlite.hpp"

namespace vorlane::service {

// The panel table in the service's SQLite file, on a connection of its own,
// so that writing it never waits for the protocol's connection.
class SqlitePanelBook final : public PanelBook {
  public:
    static Result<std::unique_ptr<SqlitePanelBook>> open(const std::string& path);

    Result<void> record(const std::vector<PanelSighting>& sightings) override;
    Result<std::vector<PanelRow>> panels() override;
    Result<bool> mark_silent(std::int64_t panel_id, std::int64_t since) override;
    Result<std::size_t> remove_unseen(std::int64_t first_second_kept) override;
    Result<bool> name_panel(std::string_view user_name, std::string_view address,
                            std::string_view name) override;
    Result<bool> set_hours(std::string_view user_name, std::string_view hours) override;

  private:
    explicit SqlitePanelBook(sqlite::Database database) : database_(std::move(database)) {}

    std::mutex mutex_;
    sqlite::Database database_;
};

}  // namespace vorlane::service
