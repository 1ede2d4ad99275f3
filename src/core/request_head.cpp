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

namespace {

// The fault a line shows whatever it is: a zero byte, or a CR that does not end it.
HeadLineFault bytesFault(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) {
        return HeadLineFault::ZeroByte;
    }
    return line.find('\r') != std::string_view::npos ? HeadLineFault::LoneCarriageReturn
                                                     : HeadLineFault::None;
}

void noteFault(RequestHead* head, HeadLineFault fault) {
    if (head->lineFault == HeadLineFault::None) {
        head->lineFault = fault;
    }
}

void readFirstLine(std::string_view line, RequestHead* head) {
    noteFault(head, bytesFault(line));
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
}

// Adds the field a line holds, or notes why it holds none.
void readFieldLine(std::string_view line, RequestHead* head) {
    noteFault(head, bytesFault(line));
    if (line.front() == ' ' || line.front() == '\t') {
        noteFault(head, HeadLineFault::FoldedLine);
        return;
    }
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || !isFieldName(name)) {
        const bool blankBefore = colon != std::string_view::npos && !name.empty() &&
                                 (name.back() == ' ' || name.back() == '\t');
        noteFault(head, blankBefore ? HeadLineFault::BlankBeforeColon : HeadLineFault::NotAField);
        return;
    }
    head->fields.emplace_back(std::string(name), std::string(trimBlanks(line.substr(colon + 1))));
}

}  // namespace

void parseRequestHead(std::string_view text, std::size_t end, RequestHead* head) {
    *head = RequestHead();
    // Only up to the end the framing found: the lines are read where it says the head is.
    std::string_view lines = end == std::string_view::npos ? text : text.substr(0, end);
    std::size_t at = 0;
    std::string_view line;
    if (!nextHeaderLine(lines, &at, &line)) {
        return;
    }
    readFirstLine(line, head);
    // The one empty line among them is the last one, the head's end.
    while (nextHeaderLine(lines, &at, &line) && !line.empty()) {
        readFieldLine(line, head);
    }
    if (end != std::string_view::npos) {
        head->bodyStart = end;
    }
}

bool parseRequestHead(std::string_view text, RequestHead* head) {
    const std::size_t end = requestHeadEnd(text);
    parseRequestHead(text, end, head);
    return end != std::string_view::npos;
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

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAlphanumeric(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of an absolute-form target's scheme and "://" ("http://", "https://", in any
// case), 0 when the target has none.
std::size_t absoluteSchemeLength(std::string_view target) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (target.size() >= scheme.size() &&
            equalsIgnoringAsciiCase(target.substr(0, scheme.size()), scheme)) {
            return scheme.size();
        }
    }
    return 0;
}

// A URI's host with an optional port ("example.org", "127.0.0.1:8080", "[::1]:80"): the host a
// registered name of unreserved, percent-encoded and sub-delimiter characters, or an IP
// literal in brackets; the port digits. Anything else (a blank, a "/", an "@" of user
// information) could make the host read otherwise elsewhere.
bool isHostAndPort(std::string_view text) {
    std::string_view port;
    if (text.starts_with('[')) {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos ||
            !std::all_of(text.begin() + 1, text.begin() + close, [](char c) {
                return isAlphanumeric(c) ||
                       std::string_view(":.%-_~").find(c) != std::string_view::npos;
            })) {
            return false;
        }
        port = text.substr(close + 1);
    } else {
        std::size_t colon = text.find(':');
        std::string_view host = text.substr(0, colon);
        if (!std::all_of(host.begin(), host.end(), [](char c) {
                return isAlphanumeric(c) ||
                       std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
            })) {
            return false;
        }
        port = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    return port.empty() || (port.front() == ':' && port.size() <= 6 &&
                            std::all_of(port.begin() + 1, port.end(), isDigit));
}

std::string_view lineFaultReason(HeadLineFault fault) {
    switch (fault) {
        case HeadLineFault::ZeroByte:
            return "NUL in the head";
        case HeadLineFault::LoneCarriageReturn:
            return "CR without LF";
        case HeadLineFault::FoldedLine:
            return "obs-fold";
        case HeadLineFault::BlankBeforeColon:
            return "whitespace before a colon";
        case HeadLineFault::NotAField:
        case HeadLineFault::None:
            break;
    }
    return "not a field line";
}

constexpr std::string_view kBadRequest = "400 Bad Request";

RequestFraming refused(std::string_view status, std::string_view reason) {
    RequestFraming framing;
    framing.refusal = status;
    framing.reason = reason;
    return framing;
}

// The framing of the body, by Content-Length and Transfer-Encoding, of a head whose version
// (1.0 or later 1.x) was accepted.
RequestFraming bodyFramingOf(const RequestHead& head, bool http10) {
    int lengthFields = 0;
    int codingFields = 0;
    std::vector<std::string_view> codings;
    for (const auto& [name, value] : head.fields) {
        if (equalsIgnoringAsciiCase(name, "Content-Length")) {
            ++lengthFields;
        } else if (equalsIgnoringAsciiCase(name, "Transfer-Encoding")) {
            ++codingFields;
            anyListItem(value, [&](std::string_view coding) {
                if (!coding.empty()) {
                    codings.push_back(coding);
                }
                return false;
            });
        }
    }
    RequestFraming framing;
    if (codingFields > 0) {
        const auto chunked = [](std::string_view coding) {
            return equalsIgnoringAsciiCase(coding, "chunked");
        };
        if (http10) {
            return refused(kBadRequest, "Transfer-Encoding on HTTP/1.0");
        }
        if (lengthFields > 0) {
            return refused(kBadRequest, "Content-Length with Transfer-Encoding");
        }
        if (codings.empty() || !chunked(codings.back())) {
            return refused(kBadRequest, "Transfer-Encoding not ending in chunked");
        }
        if (std::count_if(codings.begin(), codings.end(), chunked) > 1) {
            return refused(kBadRequest, "chunked twice");
        }
        if (codings.size() > 1) {
            return refused("501 Not Implemented", "unknown transfer coding");
        }
        framing.body = BodyKind::Chunked;
    } else if (lengthFields > 1) {
        return refused(kBadRequest, "Content-Length repeated");
    } else if (lengthFields == 1) {
        framing.length = requestBodyLength(head);
        if (framing.length < 0) {
            return refused(kBadRequest, "invalid Content-Length");
        }
        framing.body = BodyKind::Length;
    }
    return framing;
}

}  // namespace

RequestFraming requestFraming(const RequestHead& head) {
    if (head.lineFault != HeadLineFault::None) {
        return refused(kBadRequest, lineFaultReason(head.lineFault));
    }
    const std::string& version = head.version;
    if (version.size() != 8 || !version.starts_with("HTTP/") || !isDigit(version[5]) ||
        version[6] != '.' || !isDigit(version[7])) {
        return refused(kBadRequest, "invalid HTTP version");
    }
    if (version[5] != '1') {
        return refused("505 HTTP Version Not Supported", "HTTP version not supported");
    }
    const bool http10 = version[7] == '0';
    const std::string* host = nullptr;
    for (const auto& [name, value] : head.fields) {
        if (equalsIgnoringAsciiCase(name, "Host")) {
            if (host != nullptr) {
                return refused(kBadRequest, "Host repeated");
            }
            host = &value;
        }
    }
    if (host == nullptr && !http10) {
        return refused(kBadRequest, "no Host");
    }
    if (host != nullptr && !isHostAndPort(*host)) {
        return refused(kBadRequest, "invalid Host");
    }
    if (std::size_t scheme = absoluteSchemeLength(head.target); scheme > 0) {
        std::string_view target = head.target;
        std::string_view authority =
            target.substr(scheme, target.find_first_of("/?", scheme) - scheme);
        if (authority.empty() || !isHostAndPort(authority)) {
            return refused(kBadRequest, "invalid absolute target");
        }
    }
    return bodyFramingOf(head, http10);
}

std::string originFormTarget(std::string_view target) {
    const std::size_t scheme = absoluteSchemeLength(target);
    if (scheme == 0) {
        return std::string(target);
    }
    const std::size_t pathStart = target.find_first_of("/?", scheme);
    if (pathStart == std::string_view::npos) {
        return "/";
    }
    std::string_view rest = target.substr(pathStart);
    return rest.front() == '/' ? std::string(rest) : "/" + std::string(rest);
}

}  // namespace tolvex::core
