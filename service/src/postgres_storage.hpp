#pragma once

#include <memory>
#include <string>

#include "keeping.hpp"
#include "postgres.hpp"
#include "sql_storage.hpp"

namespace vorlane::service {

// The storage in a PostgreSQL database that several instances of the service
// can share, so that one can fail or be updated while the others answer. Each
// instance holds one connection for its requests and a second one that only
// listens: every write is announced with NOTIFY on a channel all instances
// LISTEN on, which is how an instance learns that the accounts and record
// lists it keeps in memory were changed by another one. A poll therefore
// still costs no SQL at all. PostgreSQL has no secure_delete: after a
// removal, one instance at a time rewrites the two tables with VACUUM FULL,
// which writes them to new files and deletes the old ones, so the removed
// rows leave the table files at once instead of lingering as dead tuples.
//
// Connects, and creates or migrates the schema under an advisory lock, so
// that instances started together do not migrate twice. Refuses a schema
// written by a newer version of the service.
Result<std::unique_ptr<Storage>> open_postgres_storage(const std::string& url,
                                                       Keeping keeping = {});

}  // namespace vorlane::service
