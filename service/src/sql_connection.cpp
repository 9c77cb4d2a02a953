#include "sql_connection.hpp"

#include <array>
#include <utility>

namespace vorlane::service {

std::string spelt_in(std::string_view schema, const SqlTypes& types) {
    const std::array<std::pair<std::string_view, std::string_view>, 5> names = {{
        {"{key}", types.key},
        {"{integer}", types.integer},
        {"{created}", types.created},
        {"{moment}", types.moment},
        {"{moment index}", types.moment_index},
    }};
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
        for (const auto& [name, spelling] : names) {
            if (schema.starts_with(name)) {
                spelt += spelling;
                schema.remove_prefix(name.size());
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
