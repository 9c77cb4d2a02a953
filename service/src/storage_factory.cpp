#include "storage_factory.hpp"

#include "postgres_storage.hpp"
#include "sqlite_storage.hpp"

namespace vorlane::service {

bool names_postgresql(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

Result<std::unique_ptr<Storage>> open_storage(const std::string& location, Keeping keeping) {
    if (names_postgresql(location)) {
        auto opened = PostgresStorage::open(location, std::move(keeping));
        if (!opened) {
            return opened.error();
        }
        return std::unique_ptr<Storage>(std::move(opened).value());
    }
    auto opened = SqliteStorage::open(location, std::move(keeping));
    if (!opened) {
        return opened.error();
    }
    return std::unique_ptr<Storage>(std::move(opened).value());
}

}  // namespace vorlane::service
