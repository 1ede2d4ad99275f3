#include "core/text_transforms.h"

#include <cstdlib>

namespace tolvex::core {

std::string decodePercentEscapes(std::string_view input) {
    std::string output;
    output.reserve(input.size());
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
            break;
        }
        output.push_back(c);
    }
    return output;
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

std::string escapeControlBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            appendPercentEscape(out, byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace tolvex::core
