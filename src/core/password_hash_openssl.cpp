// The password hash's cryptography on OpenSSL's libcrypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "core/password_hash_system.h"

namespace tolvex::core::crypto {

bool randomBytes(char* output, std::size_t size) {
    return size <= INT_MAX &&
           RAND_bytes(reinterpret_cast<unsigned char*>(output), static_cast<int>(size)) == 1;
}

bool derivePbkdf2Sha256(std::string_view password, std::string_view salt, std::int64_t iterations,
                        char* output, std::size_t size) {
    if (password.size() > INT_MAX || salt.size() > INT_MAX || iterations < 1 ||
        iterations > INT_MAX || size > INT_MAX) {
        return false;
    }
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()),
                             static_cast<int>(salt.size()), static_cast<int>(iterations),
                             EVP_sha256(), static_cast<int>(size),
                             reinterpret_cast<unsigned char*>(output)) == 1;
}

bool sameBytesInConstantTime(const char* first, const char* second, std::size_t size) {
    return CRYPTO_memcmp(first, second, size) == 0;
}

}  // namespace tolvex::core::crypto
