#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "dispatcher.hpp"

namespace vorlane::win32 {

// The shell's built-in operations on Windows. The panel page needs only the
// URL opener; every other operation the permission data grants is answered
// with a refusal that names it, so a page that calls one learns why.
class Win32BuiltinOperations final : public BuiltinOperations {
  public:
    void call(const std::string& name, const nlohmann::json& args, Completion done) override;
};

}  // namespace vorlane::win32
