#include "core/text_transforms.h"

#include <algorithm>

#include <cstdlib>

namespace tolvex::core {

namespace {

// Decodes into output (when given) up to the first decoded zero byte; true when it met one.
bool decodeUntilZero(std::string_view input, std::string* output) {
    std::size_t i = 0;
    while (i < input.size()) {
        char c = input[i];
        if (c == '%' && input.size() - i >= 3) {
            const char digits[3] = {input[i + 1], input[i + 2], '\0'};
            unsigned long value = std::strtoul(digits, nullptr, 16);
            c = static_cast<char>(value & 0xFFu);
            i += 3;
        } else {
            ++i;
        }
        if (c == '\0') {
            return true;
        }
        if (output != nullptr) {
            output->push_back(c);
        }
    }
    return false;
}

}  // namespace

std::string decodePercentEscapes(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    decodeUntilZero(input, &output);
    return output;
}

bool percentDecodingMeetsZero(std::string_view input) {
    return decodeUntilZero(input, nullptr);
}

bool hasParentSegment(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find_first_of("/\\", start);
        std::string_view segment = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment == "..") {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

namespace {

void appendPercentEscape(std::string& out, unsigned char byte) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xFu]);
}

}  // namespace

std::string percentEncodePath(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                    (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                    byte == '~' || byte == '/';
        if (keep) {
            out.push_back(c);
        } else {
            appendPercentEscape(out, byte);
        }
    }
    return out;
}

namespace {

// The length of the valid UTF-8 sequence of two to four bytes that text begins with (shortest
// form, no surrogate, at most U+10FFFF), with its code point; 0 when text begins otherwise.
std::size_t utf8SequenceAt(std::string_view text, char32_t* codePoint) {
    auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty()) {
        return 0;
    }
    unsigned char lead = byteAt(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byteAt(1) < low || byteAt(1) > high) {
        return 0;
    }
    char32_t value = lead & (0xFFu >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if (byteAt(i) < 0x80 || byteAt(i) > 0xBF) {
            return 0;
        }
        value = (value << 6) | (byteAt(i) & 0x3Fu);
    }
    *codePoint = value;
    return length;
}

// Code points that some reader of the log or of the event list takes for a line end or another
// control: the C1 controls (U+0085 is a line end) and the line and paragraph separators.
bool isControlCodePoint(char32_t codePoint) {
    return codePoint <= 0x9F || codePoint == 0x2028 || codePoint == 0x2029;
}

}  // namespace

std::string escapeControlBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        char32_t codePoint = 0;
        std::size_t length = byte < 0x80 ? 0 : utf8SequenceAt(text.substr(i), &codePoint);
        if (length > 0) {
            // A whole character: kept whole, or escaped whole, never cut into bytes that a
            // reader could take for something else.
            for (std::size_t k = 0; k < length; ++k) {
                if (isControlCodePoint(codePoint)) {
                    appendPercentEscape(out, static_cast<unsigned char>(text[i + k]));
                } else {
                    out.push_back(text[i + k]);
                }
            }
            i += length;
            continue;
        }
        // A lone byte: ASCII, or a Windows-1252 or Latin-1 character, whose 0x80-0x9F are the
        // C1 controls to a Latin-1 reader.
        if (byte < 32 || byte == 127 || (byte >= 0x80 && byte <= 0x9F)) {
            appendPercentEscape(out, byte);
        } else {
            out.push_back(text[i]);
        }
        ++i;
    }
    return out;
}

std::string_view trimBlanks(std::string_view text, std::string_view blanks) {
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&lower](char x, char y) { return lower(x) == lower(y); });
}

bool isTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

}  // namespace tolvex::core
