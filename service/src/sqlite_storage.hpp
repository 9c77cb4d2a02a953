#pragma once

#include <memory>
#include <string>

#include "keeping.hpp"
#include "sql_storage.hpp"

namespace vorlane::service {

// The storage in one SQLite file. Deleted rows are overwritten with zeros
// (secure_delete, set on every connection), and the write-ahead log that
// still holds their earlier pages is checkpointed and truncated after each
// removal. Commits of other processes (the administration commands) are
// noticed through SQLite's data_version.
class SqliteStorage final : public SqlStorage {
  public:
    // Opens the file and brings its schema up to date. Refuses a file written
    // by a newer version of the service rather than guessing at its layout.
    static Result<std::unique_ptr<SqliteStorage>> open(const std::string& path,
                                                       Keeping keeping = {});

  private:
    using SqlStorage::SqlStorage;
};

}  // namespace vorlane::service
