#pragma once

// Where the sign-in throttle keeps the addresses each user name signed in
// from, so that a restart of the service, or another instance on the same
// database, still knows a clinic's own panels and desks.

#include <chrono>
#include <string_view>

#include "vorlane/result.hpp"

namespace vorlane::service {

// How long a successful sign-in keeps its address known to its user name. A
// clinic closed for a holiday fortnight comes back known; an address nobody
// signed in from for a month is a stranger again.
inline constexpr std::chrono::seconds kAddressKnownFor = std::chrono::days{30};

class KnownAddresses {
  public:
    virtual ~KnownAddresses() = default;

    // Whether the user name signed in from the address (a counting group)
    // within the last kAddressKnownFor.
    virtual Result<bool> signed_in_from(std::string_view user_name, std::string_view address) = 0;
    // Notes a successful sign-in of the user name from the address, now.
    virtual Result<void> remember_sign_in(std::string_view user_name, std::string_view address) = 0;
};

}  // namespace vorlane::service
