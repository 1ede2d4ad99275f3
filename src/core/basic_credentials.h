// The credentials of an "Authorization: Basic" field (RFC 7617): the user and the password a
// client sends, base64-encoded as "user:password". Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/secret_text.h"

namespace tolvex::core {

// What a user name and a password may hold at most, in bytes. A field past them is refused
// before anything is decoded, so a client cannot make the server decode or hash a large text.
inline constexpr std::size_t kBasicUserLimit = 256;
inline constexpr std::size_t kBasicPasswordLimit = 256;

struct BasicCredentials {
    std::string user;
    SecretText password{kBasicPasswordLimit};
};

// Reads an Authorization field's value: the scheme "Basic" in any case, one or more spaces, and
// the canonical base64 (core/base64.h) of "user:password", with blanks allowed at either end of
// the value. The user is what comes before the first ":" (a user name cannot hold one), the
// password all that follows, possibly empty. Gives nothing for another scheme, a missing ":",
// a text that is not canonical base64, a control byte (below 32, or 127) in either part, or a
// part past its limit. The decoded text passes through wiped memory only (core/secret_text.h).
// Called by the request path with the field as the head parser found it.
std::optional<BasicCredentials> parseBasicAuthorization(std::string_view fieldValue);

}  // namespace tolvex::core
