#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vorlane::gtk {

// Small JSON shapes the operation groups answer with, and the list form of
// an argument that may be one string or several.
inline nlohmann::json point(double x, double y) {
    return {{"x", x}, {"y", y}};
}
inline nlohmann::json size(double width, double height) {
    return {{"width", width}, {"height", height}};
}

inline std::vector<std::string> string_list(const nlohmann::json& value) {
    std::vector<std::string> list;
    if (value.is_string()) list.push_back(value.get<std::string>());
    if (value.is_array()) {
        for (const nlohmann::json& item : value) {
            if (item.is_string()) list.push_back(item.get<std::string>());
        }
    }
    return list;
}

}  // namespace vorlane::gtk
