#pragma once

#include <mutex>

#include "panel_book.hpp"
#include "postgres_storage.hpp"

namespace vorlane::service {

// The panel table in a PostgreSQL database that several instances share, on
// a connection of its own. Nothing here is announced to the other instances:
// they keep no copy of it in memory.
class PostgresPanelBook final : public PanelBook {
  public:
    static Result<std::unique_ptr<PostgresPanelBook>> open(const std::string& url);

    Result<void> record(const std::vector<PanelSighting>& sightings) override;
    Result<std::vector<PanelRow>> panels() override;
    Result<bool> mark_silent(std::int64_t panel_id, std::int64_t since) override;
    Result<std::size_t> remove_unseen(std::int64_t first_second_kept) override;
    Result<bool> name_panel(std::string_view user_name, std::string_view address,
                            std::string_view name) override;
    Result<bool> set_hours(std::string_view user_name, std::string_view hours) override;

  private:
    PostgresPanelBook(std::string url, postgres::Connection connection)
        : url_(std::move(url)), connection_(std::move(connection)) {}

    // Runs a statement, connecting again first when the server went away.
    // The caller holds the mutex.
    Result<postgres::Rows> run(const std::string& sql,
                               const std::vector<std::string>& parameters = {});
    // How many rows the statement changed.
    Result<std::size_t> changed(const std::string& sql, const std::vector<std::string>& parameters);

    std::mutex mutex_;
    std::string url_;
    postgres::Connection connection_;
};

}  // namespace vorlane::service
