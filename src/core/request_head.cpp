#include "core/request_head.h"

#include <algorithm>

#include "core/text_transforms.h"

namespace tolvex::core {

namespace {

bool isTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool isFieldName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenCharacter);
}

bool nextHeaderLine(std::string_view text, std::size_t* at, std::string_view* line) {
    std::size_t end = text.find('\n', *at);
    if (end == std::string_view::npos) {
        return false;
    }
    *line = text.substr(*at, end - *at);
    if (!line->empty() && line->back() == '\r') {
        line->remove_suffix(1);
    }
    *at = end + 1;
    return true;
}

std::size_t requestHeadEnd(std::string_view text) {
    // Every line but the request line follows an LF: the first LF ends the request line, so
    // an empty line is an LF followed by LF or by CR LF, from the first LF on.
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
         lf = text.find('\n', lf + 1)) {
        std::string_view after = text.substr(lf + 1);
        if (after.starts_with('\n')) {
            return lf + 2;
        }
        if (after.starts_with("\r\n")) {
            return lf + 3;
        }
    }
    return std::string_view::npos;
}

bool parseRequestHead(std::string_view text, RequestHead* head) {
    *head = RequestHead();
    std::size_t at = 0;
    std::string_view line;
    if (!nextHeaderLine(text, &at, &line)) {
        return false;
    }
    std::size_t firstBlank = line.find(' ');
    std::size_t lastBlank = line.rfind(' ');
    head->method = std::string(line.substr(0, firstBlank));
    if (firstBlank != std::string_view::npos) {
        std::size_t targetEnd = lastBlank > firstBlank ? lastBlank : line.size();
        head->target = std::string(line.substr(firstBlank + 1, targetEnd - firstBlank - 1));
        if (lastBlank > firstBlank) {
            head->version = std::string(line.substr(lastBlank + 1));
        }
    }
    while (nextHeaderLine(text, &at, &line)) {
        if (line.empty()) {
            head->bodyStart = at;
            return true;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isFieldName(line.substr(0, colon))) {
            continue;
        }
        head->fields.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trimBlanks(line.substr(colon + 1))));
    }
    return false;
}

const std::string* fieldValue(const HeaderFields& fields, std::string_view name) {
    for (const auto& [fieldName, value] : fields) {
        if (equalsIgnoringAsciiCase(fieldName, name)) {
            return &value;
        }
    }
    return nullptr;
}

std::int64_t requestBodyLength(const RequestHead& head) {
    constexpr std::int64_t kLargest = std::int64_t{1} << 62;
    std::int64_t length = -1;
    for (const auto& [name, value] : head.fields) {
        if (!equalsIgnoringAsciiCase(name, "Content-Length")) {
            continue;
        }
        if (value.empty() || value.size() > 19 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return -2;
        }
        std::int64_t number = 0;
        for (char c : value) {
            number = number >= kLargest / 10 ? kLargest : number * 10 + (c - '0');
        }
        if (number >= kLargest || (length >= 0 && number != length)) {
            return -2;
        }
        length = number;
    }
    return length;
}

bool expectsContinue(const RequestHead& head) {
    const std::string* value = fieldValue(head.fields, "Expect");
    return value != nullptr && equalsIgnoringAsciiCase(*value, "100-continue");
}

}  // namespace tolvex::core
