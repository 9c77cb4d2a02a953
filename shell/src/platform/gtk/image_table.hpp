#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "command_call.hpp"
#include "gobject_ptr.hpp"

namespace vorlane::gtk {

// The images a page creates with the `image:` commands, decoded by
// GdkPixbuf and kept as 8-bit RGBA until the page closes them. Their ids come
// from the same counter as the shell's other resources, so that one
// `resources:close` can name any of them.
class ImageTable {
  public:
    explicit ImageTable(std::uint32_t& next_id) : next_id_(next_id) {}

    // Answers `image:<operation>`.
    CommandResult operation(const std::string& operation, const nlohmann::json& args);

    // Drops the image `rid`; false when there is none.
    bool close(std::uint32_t rid) { return images_.erase(rid) != 0; }

  private:
    std::uint32_t add(GObjectPtr<GdkPixbuf> image);
    GdkPixbuf* find(const nlohmann::json& args) const;

    std::uint32_t& next_id_;
    std::map<std::uint32_t, GObjectPtr<GdkPixbuf>> images_;
};

}  // namespace vorlane::gtk
