#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "panel_book.hpp"
#include "sql_connection.hpp"

namespace vorlane::service {

// The panel table in the service's database, on a connection of its own, so
// that writing it never waits for the protocol's connection. Nothing here is
// announced to other instances sharing the database: they keep no copy of it
// in memory.
class SqlPanelBook final : public PanelBook {
  public:
    // Creates the tables, in the database's own types, when they are missing
    // rather than through the storage's numbered migrations: they hold no
    // patient data and nothing else refers to them, so a database that lacks
    // them simply gains them. `first` runs before, in the same transaction.
    static Result<std::unique_ptr<SqlPanelBook>> open(std::unique_ptr<SqlConnection> connection,
                                                      const std::string& first = {});

    Result<void> record(const std::vector<PanelSighting>& sightings) override;
    Result<std::vector<PanelRow>> panels() override;
    Result<bool> mark_silent(std::int64_t panel_id, std::int64_t since) override;
    Result<std::size_t> remove_unseen(std::int64_t first_second_kept) override;
    Result<bool> name_panel(std::string_view user_name, std::string_view address,
                            std::string_view name) override;
    Result<bool> set_hours(std::string_view user_name, std::string_view hours) override;

  private:
    explicit SqlPanelBook(std::unique_ptr<SqlConnection> connection)
        : connection_(std::move(connection)) {}

    std::mutex mutex_;
    std::unique_ptr<SqlConnection> connection_;
};

}  // namespace vorlane::service
