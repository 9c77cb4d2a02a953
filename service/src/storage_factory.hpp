#pragma once

// Opens the database a --db value names, for every store the service keeps
// in it.

#include <memory>
#include <string>
#include <string_view>

#include "keeping.hpp"
#include "panels/panel_book.hpp"
#include "storage.hpp"

namespace vorlane::service {

// True for a PostgreSQL connection URL (postgresql://... or postgres://...).
bool names_postgresql(std::string_view location);

// A PostgreSQL URL opens the database server's storage, shared by every
// instance of the service pointed at it; anything else is the path of an
// SQLite file, created when missing. Either way the schema, the panel
// tables included, is brought up to date first.
Result<std::unique_ptr<Storage>> open_storage(const std::string& location, Keeping keeping = {});

// Everything the service keeps in one database.
struct Database {
    std::unique_ptr<Storage> storage;
    // On a connection of its own, opened as the storage's is.
    std::unique_ptr<PanelBook> panels;
};

// Opens the storage as open_storage() does, then the panel table in the
// same database.
Result<Database> open_database(const std::string& location, Keeping keeping = {});

}  // namespace vorlane::service
