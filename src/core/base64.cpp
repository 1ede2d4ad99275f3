// Base64 in its canonical form: encoding, and a decoding that takes that form only.
#include "core/base64.h"

#include "core/secret_text.h"

#include <array>
#include <cstdint>

namespace tolvex::core {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> makeDigitValues() {
    std::array<int, 256> values{};
    for (int& value : values) {
        value = kNotInAlphabet;
    }
    for (std::size_t index = 0; index < kAlphabet.size(); ++index) {
        values[static_cast<unsigned char>(kAlphabet[index])] = static_cast<int>(index);
    }
    return values;
}

constexpr std::array<int, 256> kDigitValues = makeDigitValues();

}  // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string text;
    text.reserve(base64EncodedLength(bytes.size()));
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        std::uint32_t group =
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8 |
            static_cast<unsigned char>(bytes[index + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            text.push_back(kAlphabet[(group >> shift) & 0x3F]);
        }
    }
    std::size_t left = bytes.size() - index;
    if (left > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index]))
                              << 16;
        if (left == 2) {
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8;
        }
        text.push_back(kAlphabet[(group >> 18) & 0x3F]);
        text.push_back(kAlphabet[(group >> 12) & 0x3F]);
        text.push_back(left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        text.push_back('=');
    }
    return text;
}

std::optional<std::size_t> decodeBase64Into(std::string_view text, char* output,
                                            std::size_t capacity) {
    if (text.size() % 4 != 0 || text.size() / 4 > (capacity + 2) / 3) {
        return std::nullopt;
    }
    std::size_t count = 0;
    // A refused text may have been a secret in part: what was written of it goes.
    auto refuse = [&]() -> std::optional<std::size_t> {
        wipeBytes(output, count);
        return std::nullopt;
    };
    for (std::size_t start = 0; start < text.size(); start += 4) {
        // Padding: at most two "=", only at the end of the last group.
        std::size_t padding = 0;
        if (start + 4 == text.size()) {
            padding = text[start + 3] == '=' ? (text[start + 2] == '=' ? 2 : 1) : 0;
        }
        std::uint32_t group = 0;
        for (std::size_t offset = 0; offset < 4; ++offset) {
            int value = 0;
            if (offset < 4 - padding) {
                value = kDigitValues[static_cast<unsigned char>(text[start + offset])];
                if (value == kNotInAlphabet) {
                    return refuse();
                }
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // The bits a padded group does not use must be zero, or a second text would give the
        // same bytes.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return refuse();
        }
        const std::size_t groupBytes = 3 - padding;
        if (groupBytes > capacity - count) {
            return refuse();
        }
        for (std::size_t index = 0; index < groupBytes; ++index) {
            output[count++] = static_cast<char>(group >> (16 - 8 * index) & 0xFF);
        }
    }
    return count;
}

std::optional<std::string> decodeBase64(std::string_view text, std::size_t maximumBytes) {
    if (text.size() % 4 != 0 || text.size() / 4 > (maximumBytes + 2) / 3) {
        return std::nullopt;
    }
    std::string bytes(text.size() / 4 * 3, '\0');
    std::optional<std::size_t> count = decodeBase64Into(text, bytes.data(), bytes.size());
    if (!count || *count > maximumBytes) {
        return std::nullopt;
    }
    bytes.resize(*count);
    return bytes;
}

}  // namespace tolvex::core
