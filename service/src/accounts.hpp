#pragma once

// Account administration shared by the command line and demo mode.

#include <cstddef>
#include <string>
#include <string_view>

#include "passwords.hpp"
#include "storage.hpp"
#include "vorlane/result.hpp"

namespace vorlane::service {

// The longest user name and password an account may have, in bytes. A
// sign-in with a longer one is refused before anything keeps it.
inline constexpr std::size_t kLongestUserNameBytes = 200;
inline constexpr std::size_t kLongestPasswordBytes = 1024;

// Creates an account with a fresh slug and answers the slug.
Result<Account> add_account(Storage& storage, const PasswordHasher& passwords,
                            std::string_view user_name, std::string_view password);
Result<void> set_password(Storage& storage, const PasswordHasher& passwords,
                          std::string_view user_name, std::string_view password);
// Gives the account a fresh slug and answers it. Panels signed in with the
// old one are refused from then on and must sign in again.
Result<std::string> rotate_slug(Storage& storage, std::string_view user_name);
// True when the unit was added, false when the account already had it.
Result<bool> add_unit(Storage& storage, std::string_view user_name, std::string_view unit_name);
// Upserts the records of a JSON list; answers how many were written.
Result<std::size_t> put_records(Storage& storage, std::string_view user_name,
                                std::string_view records_json);

Result<Account> existing_account(Storage& storage, std::string_view user_name);

}  // namespace vorlane::service
