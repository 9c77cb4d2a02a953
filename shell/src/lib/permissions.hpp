#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_call.hpp"

namespace vorlane {

// A group of built-in operations and the operations of it that are granted.
struct OperationGroup {
    std::string_view group;                        // "window", "opener", ...
    std::span<const std::string_view> operations;  // full names, "window:title"
};

// The permission data of window `main`, fixed when the program is built: the
// granted built-in operations and the URL opener's scope. Application commands
// are not part of it.
class Permissions {
  public:
    // The product's grant and scope.
    static Permissions fixed();

    Permissions(std::span<const OperationGroup> granted,
                std::span<const std::string_view> shell_internal,
                std::vector<std::string> opener_scope);

    // Whether `origin` is the one caller that receives anything at all: the
    // main frame of a page of the shell's own origin in window `main`.
    static bool is_trusted(const CallOrigin& origin);

    // Whether `name` ("group:operation") may be called from `origin`.
    bool allows(const CallOrigin& origin, std::string_view name) const;

    // Whether `url`, as a whole, matches one of the opener scope's patterns.
    bool url_in_opener_scope(std::string_view url) const;

    std::span<const OperationGroup> granted_groups() const { return granted_; }
    std::span<const std::string_view> shell_internal_operations() const { return internal_; }
    const std::vector<std::string>& opener_scope() const { return opener_scope_; }

  private:
    std::span<const OperationGroup> granted_;
    std::span<const std::string_view> internal_;
    std::vector<std::string> opener_scope_;
};

// Glob match over the whole text: "*" matches any run of characters (also
// none); every other character matches only itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vorlane
