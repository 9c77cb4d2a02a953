#include "accounts.hpp"

#include "records.hpp"

namespace vorlane::service {

namespace {

// Unit names are held to the same length as user names.
constexpr std::size_t kMaxNameBytes = kLongestUserNameBytes;
constexpr std::size_t kMaxPasswordBytes = kLongestPasswordBytes;

// The JSON writer checks UTF-8 strictly (overlong forms and surrogates
// included) and reports a fault by throwing, which stays inside this function.
bool is_valid_utf8(std::string_view text) {
    try {
        (void)Json(std::string(text)).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

// Names travel in JSON answers and are compared exactly, so they must be
// valid UTF-8, and they are kept to a size a screen can show.
Result<void> check_name(std::string_view name, const char* what) {
    if (name.empty() || name.size() > kMaxNameBytes || !is_valid_utf8(name)) {
        return Error{std::string(what) + " must be valid UTF-8 text of 1 to 200 bytes"};
    }
    return {};
}

Result<void> check_password(std::string_view password) {
    if (password.empty() || password.size() > kMaxPasswordBytes) {
        return Error{"the password must have 1 to 1024 bytes"};
    }
    return {};
}

}  // namespace

Result<Account> existing_account(Storage& storage, std::string_view user_name) {
    auto found = TRY(storage.find_account_by_user(user_name));
    if (!found) return Error{"no account with user name '" + std::string(user_name) + "'"};
    return *found;
}

Result<Account> add_account(Storage& storage, const PasswordHasher& passwords,
                            std::string_view user_name, std::string_view password) {
    TRY(check_name(user_name, "the user name"));
    TRY(check_password(password));
    auto hash = TRY(passwords.hash(password));
    return storage.create_account(user_name, hash, new_slug());
}

Result<void> set_password(Storage& storage, const PasswordHasher& passwords,
                          std::string_view user_name, std::string_view password) {
    TRY(check_password(password));
    auto account = TRY(existing_account(storage, user_name));
    auto hash = TRY(passwords.hash(password));
    return storage.set_password_hash(account.id, hash);
}

Result<std::string> rotate_slug(Storage& storage, std::string_view user_name) {
    auto account = TRY(existing_account(storage, user_name));
    std::string slug = new_slug();
    TRY(storage.set_slug(account.id, slug));
    return slug;
}

Result<bool> add_unit(Storage& storage, std::string_view user_name, std::string_view unit_name) {
    TRY(check_name(unit_name, "the unit name"));
    auto account = TRY(existing_account(storage, user_name));
    return storage.add_unit(account.id, unit_name);
}

Result<std::size_t> put_records(Storage& storage, std::string_view user_name,
                                std::string_view records_json) {
    auto account = TRY(existing_account(storage, user_name));
    auto parsed = TRY(parse_json_input(records_json));
    auto units = TRY(storage.unit_names(account.id));
    auto records = TRY(attendance_records_from(parsed, units));
    TRY(storage.upsert_records(account.id, records));
    return records.size();
}

}  // namespace vorlane::service
