// The reader of an Authorization: Basic field.
#include "core/basic_credentials.h"

#include "core/base64.h"
#include "core/text_transforms.h"

namespace tolvex::core {
namespace {

constexpr std::string_view kScheme = "Basic";
// The user, the ":" and the password.
constexpr std::size_t kDecodedLimit = kBasicUserLimit + 1 + kBasicPasswordLimit;

bool holdsAnyControlByte(std::string_view text) {
    for (char each : text) {
        unsigned char byte = static_cast<unsigned char>(each);
        if (byte < 32 || byte == 127) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<BasicCredentials> parseBasicAuthorization(std::string_view fieldValue) {
    std::string_view value = trimBlanks(fieldValue);
    if (value.size() <= kScheme.size() || value[kScheme.size()] != ' ' ||
        !equalsIgnoringAsciiCase(value.substr(0, kScheme.size()), kScheme)) {
        return std::nullopt;
    }
    std::string_view encoded = value.substr(kScheme.size());
    // The trimmed value ends with a non-blank, so the token is never empty; checked all the same.
    std::size_t tokenStart = encoded.find_first_not_of(' ');
    if (tokenStart == std::string_view::npos) {
        return std::nullopt;
    }
    encoded.remove_prefix(tokenStart);
    // The decoded text holds the password: it is wiped whatever the outcome.
    struct WipedBuffer {
        char bytes[kDecodedLimit];
        ~WipedBuffer() { wipeBytes(bytes, sizeof bytes); }
    } decoded;
    std::optional<std::size_t> count = decodeBase64Into(encoded, decoded.bytes, kDecodedLimit);
    if (!count) {
        return std::nullopt;
    }
    std::string_view text(decoded.bytes, *count);
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || holdsAnyControlByte(text)) {
        return std::nullopt;
    }
    std::string_view user = text.substr(0, colon);
    std::string_view password = text.substr(colon + 1);
    if (user.size() > kBasicUserLimit || password.size() > kBasicPasswordLimit) {
        return std::nullopt;
    }
    BasicCredentials credentials;
    credentials.user.assign(user);
    credentials.password.append(password);
    return credentials;
}

}  // namespace tolvex::core
