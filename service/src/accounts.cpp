#include "accounts.hpp"

#include "records.hpp"

namespace vorlane::service {

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxPasswordBytes = 1024;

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
    auto found = storage.find_account_by_user(user_name);
    if (!found) {
        return found.error();
    }
    if (!found.value().has_value()) {
        return Error{"no account with user name '" + std::string(user_name) + "'"};
    }
    return *found.value();
}

Result<Account> add_account(Storage& storage, const PasswordHasher& passwords,
                            std::string_view user_name, std::string_view password) {
    if (auto checked = check_name(user_name, "the user name"); !checked) {
        return checked.error();
    }
    if (auto checked = check_password(password); !checked) {
        return checked.error();
    }
    auto hash = passwords.hash(password);
    if (!hash) {
        return hash.error();
    }
    return storage.create_account(user_name, hash.value(), new_slug());
}

Result<void> set_password(Storage& storage, const PasswordHasher& passwords,
                          std::string_view user_name, std::string_view password) {
    if (auto checked = check_password(password); !checked) {
        return checked;
    }
    auto account = existing_account(storage, user_name);
    if (!account) {
        return account.error();
    }
    auto hash = passwords.hash(password);
    if (!hash) {
        return hash.error();
    }
    return storage.set_password_hash(account.value().id, hash.value());
}

Result<std::string> rotate_slug(Storage& storage, std::string_view user_name) {
    auto account = existing_account(storage, user_name);
    if (!account) {
        return account.error();
    }
    std::string slug = new_slug();
    if (auto changed = storage.set_slug(account.value().id, slug); !changed) {
        return changed.error();
    }
    return slug;
}

Result<bool> add_unit(Storage& storage, std::string_view user_name, std::string_view unit_name) {
    if (auto checked = check_name(unit_name, "the unit name"); !checked) {
        return checked.error();
    }
    auto account = existing_account(storage, user_name);
    if (!account) {
        return account.error();
    }
    return storage.add_unit(account.value().id, unit_name);
}

Result<std::size_t> put_records(Storage& storage, std::string_view user_name,
                                std::string_view records_json) {
    auto account = existing_account(storage, user_name);
    if (!account) {
        return account.error();
    }
    auto parsed = parse_json_input(records_json);
    if (!parsed) {
        return parsed.error();
    }
    auto units = storage.unit_names(account.value().id);
    if (!units) {
        return units.error();
    }
    auto records = attendance_records_from(parsed.value(), units.value());
    if (!records) {
        return records.error();
    }
    if (auto stored = storage.upsert_records(account.value().id, records.value()); !stored) {
        return stored.error();
    }
    return records.value().size();
}

}  // namespace vorlane::service
