// The password hash's cryptography on the system's BCrypt (Windows has no OpenSSL here).
#include <windows.h>

#include <bcrypt.h>

#include <climits>

#include "core/password_hash_system.h"

namespace tolvex::core::crypto {

bool randomBytes(char* output, std::size_t size) {
    return size <= ULONG_MAX &&
           BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(output), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool derivePbkdf2Sha256(std::string_view password, std::string_view salt, std::int64_t iterations,
                        char* output, std::size_t size) {
    if (password.size() > ULONG_MAX || salt.size() > ULONG_MAX || iterations < 1 ||
        size > ULONG_MAX) {
        return false;
    }
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                    BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0) {
        return false;
    }
    // BCrypt takes the buffers as writable although it only reads the password and the salt.
    NTSTATUS status = BCryptDeriveKeyPBKDF2(
        algorithm, reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
        static_cast<ULONG>(password.size()),
        reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data())), static_cast<ULONG>(salt.size()),
        static_cast<ULONGLONG>(iterations), reinterpret_cast<PUCHAR>(output),
        static_cast<ULONG>(size), 0);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return status == 0;
}

bool sameBytesInConstantTime(const char* first, const char* second, std::size_t size) {
    // Every byte is looked at whatever the first difference; volatile keeps the compiler from
    // ending the loop early.
    volatile unsigned char difference = 0;
    for (std::size_t index = 0; index < size; ++index) {
        difference = difference | static_cast<unsigned char>(first[index] ^ second[index]);
    }
    return difference == 0;
}

}  // namespace tolvex::core::crypto
