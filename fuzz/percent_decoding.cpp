// Fuzzes percent decoding against a decoder written here from the rule in text_transforms.h
// (two characters read as strtoul reads them in base 16, without calling strtoul), the promises
// that decoding never lengthens a text and undoes percentEncodePath, and the escaping of controls
// for the log.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text_transforms.h"
#include "fuzz_check.h"
#include "hex_reference.h"

namespace {

using tolvex::fuzz::hexValue;

bool isCBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What strtoul(base 16) reads from exactly the two characters first and second, low 8 bits.
// Two characters leave room for one blank or sign and one digit, or two digits; "0x" alone is
// the number 0 (the "x" is not taken without a digit after it).
unsigned char escapeByte(char first, char second) {
    int low = hexValue(second);
    if (isCBlank(first) || first == '+') {
        return static_cast<unsigned char>(low < 0 ? 0 : low);
    }
    if (first == '-') {
        return static_cast<unsigned char>(-(low < 0 ? 0 : low));
    }
    int high = hexValue(first);
    if (high < 0) {
        return 0;
    }
    return static_cast<unsigned char>(low < 0 ? high : high * 16 + low);
}

std::string referenceDecode(std::string_view input) {
    std::string output;
    for (std::size_t i = 0; i < input.size();) {
        char c = input[i];
        if (c == '%' && i + 2 < input.size()) {
            c = static_cast<char>(escapeByte(input[i + 1], input[i + 2]));
            i += 3;
        } else {
            i += 1;
        }
        if (c == '\0') {
            break;
        }
        output.push_back(c);
    }
    return output;
}

bool isKeptInPath(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

bool isUpperHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool isControlByte(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string decoded = tolvex::core::decodePercentEscapes(input);
    TOLVEX_FUZZ_CHECK(decoded.size() <= input.size());
    TOLVEX_FUZZ_CHECK(decoded.find('\0') == std::string::npos);
    TOLVEX_FUZZ_CHECK(decoded == referenceDecode(input));

    // Encoding: only kept characters and "%XX" with upper-case digits, and decoding gives the
    // text back up to its first zero byte (which the decoder treats as the end).
    const std::string encoded = tolvex::core::percentEncodePath(input);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            TOLVEX_FUZZ_CHECK(i + 2 < encoded.size() && isUpperHexDigit(encoded[i + 1]) &&
                              isUpperHexDigit(encoded[i + 2]));
            i += 2;
        } else {
            TOLVEX_FUZZ_CHECK(isKeptInPath(encoded[i]));
        }
    }
    TOLVEX_FUZZ_CHECK(tolvex::core::decodePercentEscapes(encoded) ==
                      input.substr(0, input.find('\0')));

    // Controls for the log: every input byte is either kept or its own "%XX", in order; ASCII
    // controls are always escaped and the other ASCII bytes never; and no C1 control or Unicode
    // line or paragraph separator is left whole in UTF-8 form.
    const std::string logged = tolvex::core::escapeControlBytes(input);
    std::size_t at = 0;
    for (char c : input) {
        unsigned char byte = static_cast<unsigned char>(c);
        bool escaped = at + 2 < logged.size() && logged[at] == '%' &&
                       isUpperHexDigit(logged[at + 1]) && isUpperHexDigit(logged[at + 2]) &&
                       hexValue(logged[at + 1]) * 16 + hexValue(logged[at + 2]) == byte;
        if (isControlByte(c)) {
            TOLVEX_FUZZ_CHECK(escaped);
            at += 3;
        } else if (byte < 0x80) {
            TOLVEX_FUZZ_CHECK(at < logged.size() && logged[at] == c);
            at += 1;
        } else if (at < logged.size() && logged[at] == c) {
            at += 1;
        } else {
            TOLVEX_FUZZ_CHECK(escaped);
            at += 3;
        }
    }
    TOLVEX_FUZZ_CHECK(at == logged.size());
    for (std::string_view line :
         {std::string_view("\xE2\x80\xA8"), std::string_view("\xE2\x80\xA9")}) {
        TOLVEX_FUZZ_CHECK(logged.find(line) == std::string::npos);
    }
    for (std::size_t i = 0; i + 1 < logged.size(); ++i) {
        unsigned char second = static_cast<unsigned char>(logged[i + 1]);
        TOLVEX_FUZZ_CHECK(!(logged[i] == '\xC2' && second >= 0x80 && second <= 0x9F));
    }
    return 0;
}
