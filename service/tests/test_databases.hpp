#pragma once

// The backends the storage, protocol and HTTP tests run against: an SQLite
// file, and a database on the PostgreSQL server whose URL is in
// VORLANE_TEST_POSTGRES (scripts/with-postgres.sh starts a private one).
// Every case is written once and runs on each.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keeping.hpp"
#include "service_process.hpp"
#include "storage.hpp"

namespace vorlane::service::testing {

inline constexpr const char* kSqlite = "sqlite";
inline constexpr const char* kPostgresql = "postgresql";

std::vector<std::string> test_backends();
bool backend_available(const std::string& backend);
// Names each instance of a test after its backend.
std::string backend_name(const ::testing::TestParamInfo<std::string>& backend);

// A fresh, empty database of one backend, removed when the object goes.
class TestDatabase {
  public:
    // Nothing when the backend is not available on this machine.
    static std::unique_ptr<TestDatabase> create(const std::string& backend);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // What --db takes: the file's path, or the database's URL.
    const std::string& location() const { return location_; }
    bool is_file() const { return server_.empty(); }

  private:
    TestDatabase() = default;

    TempDir folder_;
    std::string location_;
    // For PostgreSQL: the server's URL without a database, and our database.
    std::string server_;
    std::string name_;
};

// Opens the storage at a test database's location as the service does.
Result<std::unique_ptr<Storage>> open_test_storage(const std::string& location,
                                                   Keeping keeping = {});

// How many stored records and strips contain `text`, read with SQL of the
// test's own, not through the storage under test.
int rows_holding(const std::string& location, const std::string& text);

}  // namespace vorlane::service::testing
