// What the password hash (password_hash.cpp) needs of a cryptographic library:
// password_hash_openssl.cpp (OpenSSL's libcrypto) and password_hash_win32.cpp (the system's
// BCrypt) each implement it, and CMake compiles the one of the system built for. Not a public
// header. Every call is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvex::core::crypto {

// Fills the buffer from the system's cryptographic random source. False when it could not.
bool randomBytes(char* output, std::size_t size);

// PBKDF2-HMAC-SHA256 of the password with the salt and iteration count, size bytes of it.
// False when the library refused.
bool derivePbkdf2Sha256(std::string_view password, std::string_view salt, std::int64_t iterations,
                        char* output, std::size_t size);

// True when the two buffers hold the same bytes, in a time that depends on size only.
bool sameBytesInConstantTime(const char* first, const char* second, std::size_t size);

}  // namespace tolvex::core::crypto
