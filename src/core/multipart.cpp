// The multipart/form-data reader: the header parameters both fields share, the boundary, a
// part's head, and the parser's states from the first boundary to the closing one.
#include "core/multipart.h"

#include <algorithm>

#include "core/text_transforms.h"
#include "core/upload_names.h"

namespace tolvex::core {

namespace {

// What the parser takes as read before the body's first byte.
constexpr std::string_view kAssumedLineEnd = "\r\n";

struct HeaderParameter {
    std::string_view name;
    std::string_view value;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isControl(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

// RFC 9110's token characters.
void skipBlanks(std::string_view& text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
}

// Reads the parameters after a field value's first word ("; name=value; name=\"quoted\""), in
// order. A quoted value runs to the next quote, a backslash in it a plain character (what
// browsers write: they send a quote in a file name as "%22"); an unquoted one to the next ";"
// or blank. False for anything else, a control byte among it, or a name that is no token.
bool readParameters(std::string_view text, std::vector<HeaderParameter>* parameters) {
    for (;;) {
        skipBlanks(text);
        if (text.empty()) {
            return true;
        }
        if (text.front() != ';') {
            return false;
        }
        text.remove_prefix(1);
        skipBlanks(text);
        if (text.empty()) {
            return true;  // a ";" at the end
        }
        std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            return false;
        }
        std::string_view name = trimBlanks(text.substr(0, equals));
        text.remove_prefix(equals + 1);
        skipBlanks(text);
        std::string_view value;
        if (!text.empty() && text.front() == '"') {
            std::size_t close = text.find('"', 1);
            if (close == std::string_view::npos) {
                return false;
            }
            value = text.substr(1, close - 1);
            text.remove_prefix(close + 1);
        } else {
            std::size_t end = 0;
            while (end < text.size() && text[end] != ';' && !isBlank(text[end]) &&
                   text[end] != '"') {
                ++end;
            }
            value = text.substr(0, end);
            text.remove_prefix(end);
            if (value.empty()) {
                return false;
            }
        }
        if (!isToken(name) || std::any_of(value.begin(), value.end(), isControl)) {
            return false;
        }
        parameters->push_back({name, value});
    }
}

// The one parameter of that name: false when it is named more than once; an empty value with
// *found false when it is missing.
bool findParameter(const std::vector<HeaderParameter>& parameters, std::string_view name,
                   std::string_view* value, bool* found) {
    *found = false;
    for (const HeaderParameter& parameter : parameters) {
        if (equalsIgnoringAsciiCase(parameter.name, name)) {
            if (*found) {
                return false;
            }
            *found = true;
            *value = parameter.value;
        }
    }
    return true;
}

// RFC 2046's boundary characters: digits, letters, "'()+_,-./:=?" and the blank.
bool isBoundaryCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// RFC 8187's attr-char, the bytes an ext-value writes as they are.
bool isAttributeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

enum class ExtendedValue { Read, OtherCharset, Malformed };

// Reads an ext-value ("UTF-8''na%C3%AFve.txt": charset, language, percent-encoded bytes) into
// UTF-8: the bytes as they are for UTF-8, each one made UTF-8 for ISO-8859-1.
ExtendedValue readExtendedValue(std::string_view text, std::string* decoded) {
    std::size_t first = text.find('\'');
    std::size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
    if (second == std::string_view::npos) {
        return ExtendedValue::Malformed;
    }
    std::string_view charset = text.substr(0, first);
    bool latin1 = equalsIgnoringAsciiCase(charset, "ISO-8859-1");
    std::string_view encoded = text.substr(second + 1);
    std::string bytes;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            int high = i + 2 < encoded.size() ? hexDigitValue(encoded[i + 1]) : -1;
            int low = high < 0 ? -1 : hexDigitValue(encoded[i + 2]);
            if (low < 0) {
                return ExtendedValue::Malformed;
            }
            bytes.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (isAttributeCharacter(encoded[i])) {
            bytes.push_back(encoded[i]);
        } else {
            return ExtendedValue::Malformed;
        }
    }
    if (!latin1 && !equalsIgnoringAsciiCase(charset, "UTF-8")) {
        return ExtendedValue::OtherCharset;
    }
    decoded->clear();
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (latin1 && byte >= 0x80) {
            decoded->push_back(static_cast<char>(0xC0 | (byte >> 6)));
            decoded->push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        } else {
            decoded->push_back(c);
        }
    }
    return ExtendedValue::Read;
}

// Reads "form-data; name=...; filename=...; filename*=..." into the head.
bool readDisposition(std::string_view value, MultipartPartHead* head) {
    std::size_t semicolon = value.find(';');
    if (!equalsIgnoringAsciiCase(trimBlanks(value.substr(0, semicolon)), "form-data")) {
        return false;
    }
    std::vector<HeaderParameter> parameters;
    if (semicolon != std::string_view::npos &&
        !readParameters(value.substr(semicolon), &parameters)) {
        return false;
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (equalsIgnoringAsciiCase(parameters[i].name, parameters[j].name)) {
                return false;  // two readers could take either one
            }
        }
    }
    std::string_view name, plain, extended;
    bool hasName = false, hasPlain = false, hasExtended = false;
    findParameter(parameters, "name", &name, &hasName);
    findParameter(parameters, "filename", &plain, &hasPlain);
    findParameter(parameters, "filename*", &extended, &hasExtended);
    if (!hasName) {
        return false;
    }
    head->fieldName = std::string(name);
    head->hasFileName = hasPlain || hasExtended;
    head->sentFileName = std::string(plain);
    if (hasExtended) {
        ExtendedValue read = readExtendedValue(extended, &head->sentFileName);
        if (read == ExtendedValue::Malformed) {
            return false;
        }
    }
    head->fileName = std::string(lastNameSegment(head->sentFileName));
    return true;
}

// Reads a part's head lines (without the empty line that ends them): every line's form first,
// then what the lines say.
MultipartError readHeadLines(std::string_view block, MultipartPartHead* head) {
    std::vector<HeaderParameter> fields;
    while (!block.empty()) {
        std::size_t end = block.find("\r\n");
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        std::size_t colon = line.find(':');
        // A folded line starts with a blank, which no field name holds.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)) ||
            std::any_of(line.begin(), line.end(), isControl)) {
            return MultipartError::BadHeader;
        }
        fields.push_back({line.substr(0, colon), trimBlanks(line.substr(colon + 1))});
    }
    bool hasDisposition = false;
    bool hasType = false;
    for (const HeaderParameter& field : fields) {
        if (equalsIgnoringAsciiCase(field.name, "Content-Disposition")) {
            if (hasDisposition || !readDisposition(field.value, head)) {
                return MultipartError::BadDisposition;
            }
            hasDisposition = true;
        } else if (equalsIgnoringAsciiCase(field.name, "Content-Type")) {
            if (hasType) {
                return MultipartError::BadHeader;
            }
            hasType = true;
            head->contentType = std::string(field.value);
        }
    }
    return hasDisposition ? MultipartError::None : MultipartError::BadDisposition;
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    std::size_t semicolon = contentType.find(';');
    if (semicolon == std::string_view::npos ||
        !equalsIgnoringAsciiCase(trimBlanks(contentType.substr(0, semicolon)),
                                 "multipart/form-data")) {
        return std::nullopt;
    }
    std::vector<HeaderParameter> parameters;
    std::string_view boundary;
    bool found = false;
    if (!readParameters(contentType.substr(semicolon), &parameters) ||
        !findParameter(parameters, "boundary", &boundary, &found) || !found || boundary.empty() ||
        boundary.size() > kMultipartBoundaryLimit || boundary.back() == ' ' ||
        !std::all_of(boundary.begin(), boundary.end(), isBoundaryCharacter)) {
        return std::nullopt;
    }
    return std::string(boundary);
}

// The body is read as if a line end stood before it, so that the first boundary, which has
// none, is found as every other one is: after "\r\n".
MultipartParser::MultipartParser(std::string_view boundary)
    : m_delimiter("\r\n--" + std::string(boundary)), m_matched(kAssumedLineEnd.size()) {}

MultipartError MultipartParser::feed(std::string_view bytes, std::vector<MultipartEvent>& events) {
    while (m_error == MultipartError::None && !bytes.empty() && m_state != State::Ended) {
        std::size_t used = 0;
        switch (m_state) {
            case State::Preamble:
                used = scanForDelimiter(bytes, nullptr);
                break;
            case State::Data:
                used = scanForDelimiter(bytes, &events);
                break;
            case State::BoundaryLine:
            case State::BoundaryLineEnd:
            case State::ClosingDash:
                used = readBoundaryLine(bytes);
                break;
            case State::Head:
                used = readHead(bytes, events);
                break;
            case State::Ended:
                break;
        }
        bytes.remove_prefix(used);
    }
    return m_error;
}

MultipartError MultipartParser::finish() const {
    if (m_error != MultipartError::None) {
        return m_error;
    }
    return m_state == State::Ended ? MultipartError::None : MultipartError::CutShort;
}

// Looks for the delimiter, one byte at a time while a match is under way and by a search for
// the next "\r" otherwise. The delimiter holds a single "\r", at its start, so a mismatch
// leaves no shorter match to go on with: the bytes matched so far are data, and the byte that
// did not match is looked at again as a possible start. The bytes matched at a feed's end are
// held back (they are the delimiter's first ones, so nothing needs to be kept); when they turn
// out to be data they are handed on as a view into the delimiter. Returns the bytes used: all,
// or up to the delimiter's end.
std::size_t MultipartParser::scanForDelimiter(std::string_view bytes,
                                              std::vector<MultipartEvent>* events) {
    auto handOn = [&](std::string_view data) {
        if (data.empty()) {
            return;
        }
        if (events == nullptr) {  // the preamble, dropped
            m_skipped += data.size();
            if (m_skipped > kMultipartPreambleLimit + kAssumedLineEnd.size()) {
                m_error = MultipartError::NoFirstBoundary;
            }
            return;
        }
        MultipartEvent event;
        event.kind = MultipartEventKind::PartData;
        event.bytes = data;
        events->push_back(std::move(event));
    };
    std::size_t carried = m_matched;  // matched bytes from earlier feeds
    std::size_t runStart = 0;         // where the data not yet handed on starts in bytes
    std::size_t at = 0;
    while (at < bytes.size() && m_error == MultipartError::None) {
        if (m_matched == 0) {
            at = bytes.find('\r', at);
            if (at == std::string_view::npos) {
                at = bytes.size();
                break;
            }
            m_matched = 1;
            ++at;
        } else if (bytes[at] == m_delimiter[m_matched]) {
            ++m_matched;
            ++at;
        } else {
            if (carried > 0) {
                handOn(std::string_view(m_delimiter).substr(0, carried));
                carried = 0;
            }
            m_matched = 0;
            continue;
        }
        if (m_matched == m_delimiter.size()) {
            if (carried == 0) {
                handOn(bytes.substr(runStart, at - m_delimiter.size() - runStart));
            }
            if (events != nullptr) {
                MultipartEvent end;
                end.kind = MultipartEventKind::PartEnd;
                events->push_back(std::move(end));
            }
            m_matched = 0;
            m_skipped = 0;
            m_state = State::BoundaryLine;
            return at;
        }
    }
    if (carried == 0) {
        handOn(bytes.substr(runStart, bytes.size() - m_matched - runStart));
    }
    return bytes.size();
}

// After a boundary: "--" ends the body; blanks and "\r\n" start a part's head. Returns the
// bytes used: up to the line's end, or all.
std::size_t MultipartParser::readBoundaryLine(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && m_error == MultipartError::None) {
        char c = bytes[at++];
        if (m_state == State::ClosingDash || m_state == State::BoundaryLineEnd) {
            bool ends = m_state == State::ClosingDash ? c == '-' : c == '\n';
            if (!ends) {
                m_error = MultipartError::BadBoundaryLine;
            } else if (m_state == State::ClosingDash) {
                m_state = State::Ended;
                return at;
            } else {
                m_state = State::Head;
                m_head = "\r\n";
                return at;
            }
        } else if (c == '-' && m_skipped == 0) {
            m_state = State::ClosingDash;
        } else if (c == '\r') {
            m_state = State::BoundaryLineEnd;
        } else if (!isBlank(c) || ++m_skipped > kMultipartPaddingLimit) {
            m_error = MultipartError::BadBoundaryLine;
        }
    }
    return at;
}

// Gathers the head up to its empty line, within kMultipartHeadLimit bytes, behind the "\r\n"
// m_head starts with: so an empty head ("\r\n" alone) ends where a full one does, at "\r\n\r\n".
std::size_t MultipartParser::readHead(std::string_view bytes, std::vector<MultipartEvent>& events) {
    std::size_t before = m_head.size();
    std::size_t room = kMultipartHeadLimit + 2 - before;
    m_head.append(bytes.substr(0, room));
    std::size_t end = m_head.find("\r\n\r\n", before < 3 ? 0 : before - 3);
    if (end == std::string::npos) {
        if (m_head.size() == kMultipartHeadLimit + 2) {
            m_error = MultipartError::HeadTooLarge;
        }
        return std::min(bytes.size(), room);
    }
    MultipartEvent begin;
    begin.kind = MultipartEventKind::PartBegin;
    std::string_view block = std::string_view(m_head).substr(0, end);
    m_error = readHeadLines(block.substr(std::min<std::size_t>(2, block.size())), &begin.head);
    if (m_error == MultipartError::None) {
        events.push_back(std::move(begin));
        m_state = State::Data;
    }
    std::size_t used = end + 4 - before;
    m_head.clear();
    return used;
}

}  // namespace tolvex::core
