// The stored form of a password: made, read and checked. The cryptography itself is the
// system's (password_hash_system.h).
#include "core/password_hash.h"

#include <array>
#include <charconv>
#include <optional>

#include "core/base64.h"
#include "core/password_hash_system.h"
#include "core/secret_text.h"

namespace tolvex::core {
namespace {

constexpr char kSeparator = '$';

struct StoredForm {
    std::int64_t iterations = 0;
    std::string salt;
    std::string hash;
};

// A count as hashPassword writes it: decimal digits, no sign, no leading zero.
std::optional<std::int64_t> readIterations(std::string_view text) {
    if (text.empty() || text.size() > 9 || text[0] == '0') {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() ||
        value < kPasswordHashIterations || value > kMostPasswordHashIterations) {
        return std::nullopt;
    }
    return value;
}

// The next "$"-separated field of text, taken off its front.
std::string_view takeField(std::string_view* text) {
    std::size_t separator = text->find(kSeparator);
    std::string_view field = text->substr(0, separator);
    text->remove_prefix(separator == std::string_view::npos ? text->size() : separator + 1);
    return field;
}

std::optional<StoredForm> readStoredForm(std::string_view text) {
    if (takeField(&text) != kPasswordHashScheme) {
        return std::nullopt;
    }
    std::optional<std::int64_t> iterations = readIterations(takeField(&text));
    std::optional<std::string> salt = decodeBase64(takeField(&text), kPasswordSaltBytes);
    // The hash is the last field: a further "$" makes it unreadable base64.
    std::optional<std::string> hash = decodeBase64(text, kPasswordHashBytes);
    if (!iterations || !salt || salt->size() != kPasswordSaltBytes || !hash ||
        hash->size() != kPasswordHashBytes) {
        return std::nullopt;
    }
    return StoredForm{*iterations, std::move(*salt), std::move(*hash)};
}

}  // namespace

std::string hashPassword(std::string_view password, std::int64_t iterations) {
    if (iterations < kPasswordHashIterations || iterations > kMostPasswordHashIterations) {
        return {};
    }
    std::array<char, kPasswordSaltBytes> salt{};
    std::array<char, kPasswordHashBytes> hash{};
    const std::string_view saltBytes(salt.data(), salt.size());
    if (!crypto::randomBytes(salt.data(), salt.size()) ||
        !crypto::derivePbkdf2Sha256(password, saltBytes, iterations, hash.data(), hash.size())) {
        return {};
    }
    std::string stored(kPasswordHashScheme);
    stored += kSeparator;
    stored += std::to_string(iterations);
    stored += kSeparator;
    stored += encodeBase64(saltBytes);
    stored += kSeparator;
    stored += encodeBase64(std::string_view(hash.data(), hash.size()));
    return stored;
}

bool isStoredPasswordForm(std::string_view storedForm) {
    return readStoredForm(storedForm).has_value();
}

PasswordCheck checkPassword(std::string_view password, std::string_view storedForm) {
    std::optional<StoredForm> stored = readStoredForm(storedForm);
    if (!stored) {
        return PasswordCheck::UnreadableStoredForm;
    }
    std::array<char, kPasswordHashBytes> derived{};
    if (!crypto::derivePbkdf2Sha256(password, stored->salt, stored->iterations, derived.data(),
                                    derived.size())) {
        return PasswordCheck::DoesNotMatch;
    }
    bool matches =
        crypto::sameBytesInConstantTime(derived.data(), stored->hash.data(), derived.size());
    wipeBytes(derived.data(), derived.size());
    return matches ? PasswordCheck::Matches : PasswordCheck::DoesNotMatch;
}

}  // namespace tolvex::core
