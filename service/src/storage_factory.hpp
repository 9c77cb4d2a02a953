#pragma once

// Picks the storage a --db value names.

#include <memory>
#include <string>
#include <string_view>

#include "keeping.hpp"
#include "storage.hpp"

namespace vorlane::service {

// True for a PostgreSQL connection URL (postgresql://... or postgres://...).
bool names_postgresql(std::string_view location);

// A PostgreSQL URL opens the database server's storage, shared by every
// instance of the service pointed at it; anything else is the path of an
// SQLite file, created when missing. Either way the schema is brought up to
// date first.
Result<std::unique_ptr<Storage>> open_storage(const std::string& location, Keeping keeping = {});

}  // namespace vorlane::service
