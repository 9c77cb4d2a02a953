#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "panels/panel_book.hpp"
#include "sql_connection.hpp"

namespace vorlane::service {

// The panel table in the service's database, on a connection of its own, so
// that writing it never waits for the protocol's connection. The storage's
// migrations have created the tables by the time it is opened. Nothing here
// is announced to other instances sharing the database: they keep no copy of
// it in memory.
class SqlPanelBook final : public PanelBook {
  public:
    explicit SqlPanelBook(std::unique_ptr<SqlConnection> connection)
        : connection_(std::move(connection)) {}

    Result<RecordedSightings> record(const std::vector<PanelSighting>& sightings) override;
    Result<std::vector<PanelRow>> panels() override;
    Result<bool> mark_silent(std::int64_t panel_id, std::int64_t since) override;
    Result<std::size_t> remove_unseen(std::int64_t first_second_kept) override;
    Result<bool> name_panel(std::string_view user_name, std::string_view address,
                            std::string_view name) override;
    Result<bool> set_hours(std::string_view user_name, std::string_view hours) override;

  private:
    // Writes one sighting; the caller holds the mutex and a transaction.
    Result<void> write(const PanelSighting& seen);
    // Drops an account's least recently seen rows beyond the cap; answers
    // how many went.
    Result<std::size_t> trim(std::int64_t account_id);

    std::mutex mutex_;
    std::unique_ptr<SqlConnection> connection_;
};

}  // namespace vorlane::service
