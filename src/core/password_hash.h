// The password that guards the shared folder, kept in config.ini as a slow hash:
// "pbkdf2-sha256$<iterations>$<salt>$<hash>", PBKDF2-HMAC-SHA256 with a 16-byte random salt and a
// 32-byte result, both in base64 (core/base64.h). Each check costs as much as making the hash
// (some 140 ms of a processor here: bench/password_check_bench), on purpose: a stolen config.ini
// gives up its password only at that price per guess. The clear password is never stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex::core {

// How many iterations a new hash gets, and the range a stored one may name: fewer would make
// guessing cheap, many more would let an edited config.ini hold each check for minutes.
inline constexpr std::int64_t kPasswordHashIterations = 600000;
inline constexpr std::int64_t kMostPasswordHashIterations = 10000000;

inline constexpr std::string_view kPasswordHashScheme = "pbkdf2-sha256";
inline constexpr std::size_t kPasswordSaltBytes = 16;
inline constexpr std::size_t kPasswordHashBytes = 32;

// The stored form of the password with a fresh random salt and iterations (from
// kPasswordHashIterations to kMostPasswordHashIterations). Empty when the system gave no random
// bytes or the derivation failed. Any thread; it takes as long as one check.
std::string hashPassword(std::string_view password,
                         std::int64_t iterations = kPasswordHashIterations);

// Whether the text is a stored form hashPassword could have made (its scheme, a count in range,
// a salt and a hash of their sizes), without deriving anything. Pure; Start checks config.ini's.
bool isStoredPasswordForm(std::string_view storedForm);

enum class PasswordCheck {
    Matches,
    DoesNotMatch,
    // The stored form is not one hashPassword makes (another scheme, a count out of range, a
    // salt or hash of the wrong size, a text cut short or not canonical base64): no password
    // matches it.
    UnreadableStoredForm,
};

// Whether the password is the one the stored form was made from: the derivation is run again
// with the stored salt and count, and the results compared in a time that does not depend on
// where they differ. Any thread. Slow (as hashPassword): the request path checks a client's
// credentials once, then remembers the success, and a client's failures make it wait
// (core/login_back_off.h).
PasswordCheck checkPassword(std::string_view password, std::string_view storedForm);

}  // namespace tolvex::core
