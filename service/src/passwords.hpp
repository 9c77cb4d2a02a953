#pragma once

#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vorlane::service {

// Argon2id password hashing through libsodium, at its "interactive" cost.
class PasswordHasher {
  public:
    // Initialises libsodium and prepares the stand-in hash used for unknown
    // user names.
    static Result<PasswordHasher> create();

    Result<std::string> hash(std::string_view password) const;
    // True only when the password matches the stored hash. Takes the full
    // hashing time whatever the outcome.
    bool verify(const std::string& stored_hash, std::string_view password) const;
    // Spends the same time as verify() without any account behind it, so a
    // sign-in for a user name that does not exist cannot be told apart from a
    // wrong password by how long the answer takes.
    void verify_nothing(std::string_view password) const;

  private:
    explicit PasswordHasher(std::string stand_in_hash) : stand_in_hash_(std::move(stand_in_hash)) {}

    std::string stand_in_hash_;
};

// A new account slug: 128 bits from the system's secure random source, as 32
// lower-case hexadecimal digits. The slug alone opens an account's patient
// list for reading, so it must be unguessable.
std::string new_slug();

// Compares two texts in time that depends only on their lengths.
bool equal_in_constant_time(std::string_view left, std::string_view right);

}  // namespace vorlane::service
