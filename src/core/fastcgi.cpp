#include "core/fastcgi.h"

#include <algorithm>

namespace tolvex::core {

namespace {

constexpr std::uint8_t kResponderRole = 1;
constexpr std::uint8_t kKeepConnectionFlag = 1;
// The body of END_REQUEST and of UNKNOWN_TYPE.
constexpr std::size_t kFixedBodySize = 8;

void appendByte(std::string& out, unsigned value) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(value & 0xFFu)));
}

void appendLength(std::string& out, std::size_t length) {
    if (length < 128) {
        appendByte(out, static_cast<unsigned>(length));
        return;
    }
    auto value = static_cast<std::uint32_t>(length) | 0x80000000u;
    for (int shift = 24; shift >= 0; shift -= 8) {
        appendByte(out, value >> shift);
    }
}

std::size_t encodedLength(std::size_t length) {
    return length < 128 ? 1 : 4;
}

// Reads one name-value length at content[*at], moving *at past it; false when it does not fit.
bool readLength(std::string_view content, std::size_t* at, std::size_t* length) {
    if (*at >= content.size()) {
        return false;
    }
    auto first = static_cast<unsigned char>(content[*at]);
    if (first < 128) {
        *length = first;
        *at += 1;
        return true;
    }
    if (content.size() - *at < 4) {
        return false;
    }
    std::uint32_t value = first & 0x7Fu;
    for (std::size_t i = 1; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(content[*at + i]);
    }
    *length = value;
    *at += 4;
    return true;
}

}  // namespace

void appendFastCgiRecord(std::string& out, FastCgiRecordType type, std::uint16_t requestId,
                         std::string_view content) {
    std::size_t padding = (8 - content.size() % 8) % 8;
    appendByte(out, kFastCgiVersion);
    appendByte(out, static_cast<unsigned>(type));
    appendByte(out, requestId >> 8u);
    appendByte(out, requestId);
    appendByte(out, static_cast<unsigned>(content.size() >> 8));
    appendByte(out, static_cast<unsigned>(content.size()));
    appendByte(out, static_cast<unsigned>(padding));
    appendByte(out, 0);
    out.append(content);
    out.append(padding, '\0');
}

void appendNameValuePair(std::string& out, std::string_view name, std::string_view value) {
    appendLength(out, name.size());
    appendLength(out, value.size());
    out.append(name);
    out.append(value);
}

void appendBeginRequest(std::string& out, std::uint16_t requestId, bool keepConnection) {
    const char body[8] = {0, static_cast<char>(kResponderRole),
                          static_cast<char>(keepConnection ? kKeepConnectionFlag : 0)};
    appendFastCgiRecord(out, FastCgiRecordType::BeginRequest, requestId,
                        std::string_view(body, sizeof body));
}

void appendParams(std::string& out, std::uint16_t requestId,
                  const std::vector<std::string>& entries) {
    std::string content;
    for (const std::string& entry : entries) {
        std::size_t equals = std::min(entry.find('='), entry.size());
        std::string_view name = std::string_view(entry).substr(0, equals);
        std::string_view value = std::string_view(entry).substr(std::min(equals + 1, entry.size()));
        std::size_t pairSize =
            encodedLength(name.size()) + encodedLength(value.size()) + name.size() + value.size();
        if (!content.empty() && content.size() + pairSize > kFastCgiRecordContentLimit) {
            appendFastCgiRecord(out, FastCgiRecordType::Params, requestId, content);
            content.clear();
        }
        appendNameValuePair(content, name, value);
        // Only a pair longer than a record leaves more than a record's worth.
        while (content.size() > kFastCgiRecordContentLimit) {
            appendFastCgiRecord(out, FastCgiRecordType::Params, requestId,
                                std::string_view(content).substr(0, kFastCgiRecordContentLimit));
            content.erase(0, kFastCgiRecordContentLimit);
        }
    }
    if (!content.empty()) {
        appendFastCgiRecord(out, FastCgiRecordType::Params, requestId, content);
    }
    appendFastCgiRecord(out, FastCgiRecordType::Params, requestId, {});
}

void appendStream(std::string& out, FastCgiRecordType type, std::uint16_t requestId,
                  std::string_view bytes) {
    do {
        std::string_view piece = bytes.substr(0, kFastCgiRecordContentLimit);
        appendFastCgiRecord(out, type, requestId, piece);
        bytes.remove_prefix(piece.size());
    } while (!bytes.empty());
}

void appendAbortRequest(std::string& out, std::uint16_t requestId) {
    appendFastCgiRecord(out, FastCgiRecordType::AbortRequest, requestId, {});
}

void appendGetValues(std::string& out, const std::vector<std::string>& names) {
    std::string content;
    for (const std::string& name : names) {
        appendNameValuePair(content, name, {});
    }
    appendFastCgiRecord(out, FastCgiRecordType::GetValues, 0, content);
}

bool readNameValuePairs(std::string_view content, FastCgiPairs* pairs) {
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t nameLength = 0;
        std::size_t valueLength = 0;
        if (!readLength(content, &at, &nameLength) || !readLength(content, &at, &valueLength) ||
            content.size() - at < nameLength || content.size() - at - nameLength < valueLength) {
            return false;
        }
        pairs->emplace_back(content.substr(at, nameLength),
                            content.substr(at + nameLength, valueLength));
        at += nameLength + valueLength;
    }
    return true;
}

FastCgiDecodeError FastCgiDecoder::feed(std::string_view bytes, std::vector<FastCgiEvent>& events) {
    while (m_error == FastCgiDecodeError::None && !bytes.empty()) {
        if (m_headerFill < kFastCgiHeaderSize) {
            std::size_t count = std::min(bytes.size(), kFastCgiHeaderSize - m_headerFill);
            std::copy_n(bytes.data(), count, m_header + m_headerFill);
            m_headerFill += count;
            bytes.remove_prefix(count);
            if (m_headerFill < kFastCgiHeaderSize) {
                break;
            }
            m_error = startRecord();
            if (m_error != FastCgiDecodeError::None) {
                break;
            }
        } else if (m_contentLeft > 0) {
            std::size_t count = std::min(bytes.size(), m_contentLeft);
            std::string_view piece = bytes.substr(0, count);
            if (m_type == FastCgiRecordType::Stdout || m_type == FastCgiRecordType::Stderr) {
                FastCgiEvent event;
                event.kind = m_type == FastCgiRecordType::Stdout ? FastCgiEventKind::Stdout
                                                                 : FastCgiEventKind::Stderr;
                event.bytes = piece;
                events.push_back(event);
            } else {
                m_body.append(piece);
            }
            m_contentLeft -= count;
            bytes.remove_prefix(count);
        } else {
            std::size_t count = std::min(bytes.size(), m_paddingLeft);
            m_paddingLeft -= count;
            bytes.remove_prefix(count);
        }
        if (m_headerFill == kFastCgiHeaderSize && m_contentLeft == 0 && m_paddingLeft == 0) {
            finishRecord(events);
        }
    }
    return m_error;
}

FastCgiDecodeError FastCgiDecoder::finish() const {
    if (m_error != FastCgiDecodeError::None) {
        return m_error;
    }
    return betweenRecords() ? FastCgiDecodeError::None : FastCgiDecodeError::CutShort;
}

FastCgiDecodeError FastCgiDecoder::startRecord() {
    if (m_header[0] != kFastCgiVersion) {
        return FastCgiDecodeError::BadVersion;
    }
    m_type = static_cast<FastCgiRecordType>(m_header[1]);
    auto requestId = static_cast<std::uint16_t>((m_header[2] << 8) | m_header[3]);
    m_contentLeft = (std::size_t{m_header[4]} << 8) | m_header[5];
    m_paddingLeft = m_header[6];
    m_body.clear();
    switch (m_type) {
        case FastCgiRecordType::Stdout:
        case FastCgiRecordType::Stderr:
        case FastCgiRecordType::EndRequest:
            if (requestId != m_requestId) {
                return FastCgiDecodeError::OtherRequest;
            }
            if (m_ended) {
                return FastCgiDecodeError::AfterEnd;
            }
            break;
        case FastCgiRecordType::GetValuesResult:
        case FastCgiRecordType::UnknownType:
            if (requestId != 0) {
                return FastCgiDecodeError::OtherRequest;
            }
            break;
        default:
            return FastCgiDecodeError::UnexpectedType;
    }
    bool fixedBody =
        m_type == FastCgiRecordType::EndRequest || m_type == FastCgiRecordType::UnknownType;
    if (fixedBody && m_contentLeft != kFixedBodySize) {
        return FastCgiDecodeError::BadLength;
    }
    return FastCgiDecodeError::None;
}

void FastCgiDecoder::finishRecord(std::vector<FastCgiEvent>& events) {
    m_headerFill = 0;
    FastCgiEvent event;
    if (m_type == FastCgiRecordType::EndRequest) {
        m_ended = true;
        event.kind = FastCgiEventKind::EndRequest;
        for (std::size_t i = 0; i < 4; ++i) {
            event.appStatus = (event.appStatus << 8) | static_cast<unsigned char>(m_body[i]);
        }
        // The last three bytes are reserved: php-cgi leaves whatever its buffer held there.
        event.protocolStatus = static_cast<FastCgiProtocolStatus>(m_body[4]);
    } else if (m_type == FastCgiRecordType::UnknownType) {
        event.kind = FastCgiEventKind::UnknownType;
        event.unknownType = static_cast<std::uint8_t>(m_body[0]);
    } else if (m_type == FastCgiRecordType::GetValuesResult) {
        event.kind = FastCgiEventKind::GetValuesResult;
        if (!readNameValuePairs(m_body, &event.values)) {
            m_error = FastCgiDecodeError::PairOverrun;
            return;
        }
    } else {
        return;  // a stream record: its pieces went out as they came
    }
    events.push_back(std::move(event));
}

}  // namespace tolvex::core
