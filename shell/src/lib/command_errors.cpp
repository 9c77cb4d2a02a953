/*
 * Builds the page-facing texts for refused calls as plain Error values; nothing is sent or logged
 * here. The names, URLs and causes passed in are copied into the message unchanged.
 */
#include "command_errors.hpp"

namespace vorlane {

Error command_not_found(std::string_view name) {
    return Error{"Command " + std::string(name) + " not found"};
}

Error command_not_allowed(std::string_view name) {
    return Error{"Command " + std::string(name) + " not allowed by ACL"};
}

Error invalid_argument(std::string_view argument, std::string_view command,
                       std::string_view cause) {
    return Error{"invalid args `" + std::string(argument) + "` for command `" +
                 std::string(command) + "`: " + std::string(cause)};
}

// The schemes are spelled out in the text, not read from the permission data, so a change of scope
// needs a matching change here.
Error url_not_in_scope(std::string_view url) {
    return Error{"URL " + std::string(url) +
                 " is not allowed by the URL opener's scope (mailto:, tel:, http:// and "
                 "https:// only)"};
}

std::string rejection_text(const Error& error) {
    // A rejection without words would leave the page guessing; never send one.
    if (error.message.empty()) {
        return "the shell failed without giving a reason";
    }
    return error.message;
}

}  // namespace vorlane
