#include "core/chunked_body.h"

#include <algorithm>

#include "core/text_transforms.h"

namespace tolvex::core {

namespace {

constexpr std::int64_t kLargestChunk = std::int64_t{1} << 60;

// A tab is the one control byte a line may hold (as blank space).
bool isControlByte(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

}  // namespace

bool ChunkedDecoder::readLine(std::string_view input, std::size_t* at) {
    std::size_t end = input.find('\n', *at);
    std::size_t stop = end == std::string_view::npos ? input.size() : end;
    // The room left includes a CR before the LF.
    if (m_line.size() + (stop - *at) > kChunkLineCapacity + 1) {
        m_part = Part::Malformed;
        return false;
    }
    m_line.append(input.substr(*at, stop - *at));
    if (end == std::string_view::npos) {
        *at = input.size();
        return false;
    }
    *at = end + 1;
    if (!m_line.empty() && m_line.back() == '\r') {
        m_line.pop_back();
    }
    if (m_line.size() > kChunkLineCapacity ||
        std::any_of(m_line.begin(), m_line.end(), isControlByte)) {
        m_part = Part::Malformed;
        return false;
    }
    return true;
}

// The size line in m_line: digits, then blanks, then nothing or extensions after ";".
bool ChunkedDecoder::takeSizeLine() {
    std::int64_t size = 0;
    std::size_t at = 0;
    for (; at < m_line.size() && hexDigitValue(m_line[at]) >= 0; ++at) {
        // One more digit would reach kLargestChunk (and soon overflow).
        if (size >= kLargestChunk / 16) {
            return false;
        }
        size = size * 16 + hexDigitValue(m_line[at]);
    }
    if (at == 0) {
        return false;
    }
    while (at < m_line.size() && (m_line[at] == ' ' || m_line[at] == '\t')) {
        ++at;
    }
    if (at < m_line.size() && m_line[at] != ';') {
        return false;
    }
    m_chunkLeft = size;
    m_part = size == 0 ? Part::Trailer : Part::Data;
    return true;
}

ChunkedDecoder::Status ChunkedDecoder::feed(std::string_view input, std::string* data,
                                            std::size_t* consumed) {
    std::size_t at = 0;
    while (at < input.size() && m_part != Part::Done && m_part != Part::Malformed) {
        if (m_part == Part::Data) {
            std::size_t count = static_cast<std::size_t>(
                std::min<std::int64_t>(m_chunkLeft, static_cast<std::int64_t>(input.size() - at)));
            data->append(input.substr(at, count));
            at += count;
            m_chunkLeft -= static_cast<std::int64_t>(count);
            m_decoded += static_cast<std::int64_t>(count);
            if (m_chunkLeft == 0) {
                m_part = Part::DataEnd;
            }
            continue;
        }
        const std::size_t lineStart = at;
        const bool whole = readLine(input, &at);
        if (m_part == Part::Trailer) {
            m_trailerBytes += at - lineStart;
            if (m_trailerBytes > kChunkTrailerCapacity) {
                m_part = Part::Malformed;
            }
        }
        if (!whole || m_part == Part::Malformed) {
            continue;
        }
        switch (m_part) {
            case Part::SizeLine:
                if (!takeSizeLine()) {
                    m_part = Part::Malformed;
                }
                break;
            case Part::DataEnd:
                m_part = m_line.empty() ? Part::SizeLine : Part::Malformed;
                break;
            case Part::Trailer:
                if (m_line.empty()) {
                    m_part = Part::Done;
                }
                break;
            default:
                break;
        }
        m_line.clear();
    }
    *consumed = at;
    switch (m_part) {
        case Part::Done:
            return Status::Done;
        case Part::Malformed:
            return Status::Malformed;
        default:
            return Status::NeedMore;
    }
}

}  // namespace tolvex::core
