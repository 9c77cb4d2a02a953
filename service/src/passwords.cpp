/*
 * Hashes and verifies passwords with libsodium, makes random slugs and compares secrets;
 * PasswordHasher::create comes first, since it initialises the library.
 */
#include "passwords.hpp"

#include <sodium.h>

#include <array>

namespace vorlane::service {

namespace {

Result<std::string> hash_at(HashCost cost, const char* password, std::size_t length) {
    const bool minimal = cost == HashCost::minimal;
    std::array<char, crypto_pwhash_STRBYTES> stored{};
    // The stored string carries its own salt and cost settings, so verify needs no cost and hashes
    // made at either cost can be checked.
    if (crypto_pwhash_str(
            stored.data(), password, length,
            minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
            minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return Error{"cannot hash a password: out of memory"};
    }
    return std::string(stored.data());
}

}  // namespace

Result<PasswordHasher> PasswordHasher::create(HashCost cost) {
    // A repeated initialisation returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) {
        return Error{"cannot initialise libsodium"};
    }
    std::array<unsigned char, 32> random_password{};
    randombytes_buf(random_password.data(), random_password.size());
    // Hashed at the same cost as real passwords, so that verify_nothing takes about as long as a
    // real check.
    auto stand_in = TRY(hash_at(cost, reinterpret_cast<const char*>(random_password.data()),
                                random_password.size()));
    return PasswordHasher(cost, std::move(stand_in));
}

Result<std::string> PasswordHasher::hash(std::string_view password) const {
    return hash_at(cost_, password.data(), password.size());
}

bool PasswordHasher::verify(const std::string& stored_hash, std::string_view password) const {
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

void PasswordHasher::verify_nothing(std::string_view password) const {
    (void)verify(stand_in_hash_, password);
}

std::string new_slug() {
    std::array<unsigned char, 16> bits{};
    randombytes_buf(bits.data(), bits.size());
    // 16 bytes give 32 hex digits, plus the terminating zero.
    std::array<char, bits.size() * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bits.data(), bits.size());
    return std::string(hex.data());
}

// Only the content is compared in constant time; a difference in length shows at once. Two empty
// views are equal without handing sodium_memcmp their possibly null pointers.
bool equal_in_constant_time(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) {
        return false;
    }
    return left.empty() || sodium_memcmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace vorlane::service
