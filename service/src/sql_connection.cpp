#include "sql_connection.hpp"

#include <array>

namespace vorlane::service {

namespace {

struct Spelling {
    std::string_view name;
    std::string_view sqlite;
    std::string_view postgresql;
};

// Stored schemas are never changed once released, so these spellings stay as
// they are.
constexpr std::array<Spelling, 5> kSpellings = {{
    // A row's own number, given by the database.
    {"{key}", "INTEGER PRIMARY KEY", "BIGSERIAL PRIMARY KEY"},
    {"{integer}", "INTEGER", "BIGINT"},
    // When a row was made, stamped by the database.
    {"{created}", "TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP", "TIMESTAMPTZ NOT NULL DEFAULT now()"},
    // When a row was last written, stamped by the service's own clock (see
    // Moment): UTC text "YYYY-MM-DD HH:MM:SS" in SQLite, whole seconds since
    // the epoch in PostgreSQL.
    {"{moment}", "TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP", "BIGINT NOT NULL"},
    // What follows the attendance records' table: an index on their
    // moments, which only PostgreSQL's schema has.
    {"{moment index}", "",
     "\n    CREATE INDEX attendance_records_updated_at ON attendance_records (updated_at);"},
}};

}  // namespace

std::string spelt_in(std::string_view schema, SqlDialect dialect) {
    std::string spelt;
    spelt.reserve(schema.size());
    while (!schema.empty()) {
        const auto brace = schema.find('{');
        spelt += schema.substr(0, brace);
        if (brace == std::string_view::npos) {
            break;
        }
        schema.remove_prefix(brace);
        bool known = false;
        for (const Spelling& spelling : kSpellings) {
            if (schema.starts_with(spelling.name)) {
                spelt += dialect == SqlDialect::sqlite ? spelling.sqlite : spelling.postgresql;
                schema.remove_prefix(spelling.name.size());
                known = true;
                break;
            }
        }
        if (!known) {
            spelt += '{';
            schema.remove_prefix(1);
        }
    }
    return spelt;
}

}  // namespace vorlane::service
