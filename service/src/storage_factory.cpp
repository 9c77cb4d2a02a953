#include "storage_factory.hpp"

#include "postgres_storage.hpp"
#include "sqlite_storage.hpp"

namespace vorlane::service {

bool names_postgresql(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

Result<std::unique_ptr<Storage>> open_storage(const std::string& location, Keeping keeping) {
    if (names_postgresql(location)) {
        return open_postgres_storage(location, std::move(keeping));
    }
    return std::unique_ptr<Storage>(TRY(SqliteStorage::open(location, std::move(keeping))));
}

}  // namespace vorlane::service
