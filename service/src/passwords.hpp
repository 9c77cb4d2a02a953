#pragma once

#include <string>
#include <string_view>

#include "vorlane/result.hpp"

namespace vorlane::service {

// How much work and memory one password hash takes.
enum class HashCost {
    // libsodium's "interactive" limits: what the service always uses.
    interactive,
    // libsodium's smallest limits, for tests and fuzzing that sign in
    // thousands of times. Never for stored passwords.
    minimal,
};

// Argon2id password hashing through libsodium, at its "interactive" cost.
// Verifying reads the cost from the stored hash, so a hasher of either cost
// checks any stored password.
class PasswordHasher {
  public:
    // Initialises libsodium and prepares the stand-in hash used for unknown
    // user names, at `cost` like every hash this hasher makes.
    static Result<PasswordHasher> create(HashCost cost = HashCost::interactive);

    Result<std::string> hash(std::string_view password) const;
    // True only when the password matches the stored hash. Takes the full
    // hashing time whatever the outcome.
    bool verify(const std::string& stored_hash, std::string_view password) const;
    // Spends the same time as verify() without any account behind it, so a
    // sign-in for a user name that does not exist cannot be told apart from a
    // wrong password by how long the answer takes.
    void verify_nothing(std::string_view password) const;

  private:
    PasswordHasher(HashCost cost, std::string stand_in_hash)
        : cost_(cost), stand_in_hash_(std::move(stand_in_hash)) {}

    HashCost cost_;
    std::string stand_in_hash_;
};

// A new account slug: 128 bits from the system's secure random source, as 32
// lower-case hexadecimal digits. The slug alone opens an account's patient
// list for reading, so it must be unguessable.
std::string new_slug();

// Compares two texts in time that depends only on their lengths.
bool equal_in_constant_time(std::string_view left, std::string_view right);

}  // namespace vorlane::service
