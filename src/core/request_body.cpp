#include "core/request_body.h"

#include <algorithm>

#include "core/script_runner.h"
#include "core/text_transforms.h"

namespace tolvex::core {

platform::SpoolFile createSpoolFile() {
    std::string name(kSpoolFilePrefix);
    name.append(nextRunTag()).append(kSpoolFileSuffix);
    return platform::SpoolFile::create(name);
}

bool BodyStore::append(std::string_view bytes) {
    if (!m_spool.isOpen() && m_held.size() + bytes.size() <= kBodyInMemoryBytes) {
        m_held.append(bytes);
        return true;
    }
    if (!m_spool.isOpen()) {
        m_spool = createSpoolFile();
        if (!m_spool.isOpen()) {
            return false;
        }
    }
    if (m_held.size() + bytes.size() < kBodyInMemoryBytes) {
        m_held.append(bytes);
        return true;
    }
    // What waited and the new bytes go out together; nothing is added when the write fails.
    if (!m_spool.append(m_held.data(), m_held.size()) ||
        !m_spool.append(bytes.data(), bytes.size())) {
        return false;
    }
    m_held.clear();
    return true;
}

std::int64_t BodyStore::readAt(std::int64_t offset, char* buffer, std::size_t capacity) const {
    if (offset < m_spool.size()) {
        return m_spool.readAt(offset, buffer,
                              static_cast<std::size_t>(std::min<std::int64_t>(
                                  static_cast<std::int64_t>(capacity), m_spool.size() - offset)));
    }
    std::size_t at = static_cast<std::size_t>(offset - m_spool.size());
    if (at >= m_held.size()) {
        return 0;
    }
    std::size_t count = std::min(capacity, m_held.size() - at);
    std::copy_n(m_held.data() + at, count, buffer);
    return static_cast<std::int64_t>(count);
}

void BodyStore::clear() {
    std::string().swap(m_held);
    m_spool.close();
}

BodyFraming bodyFraming(const RequestHead& head) {
    BodyFraming framing;
    int codings = 0;
    bool chunked = false;
    for (const auto& [name, value] : head.fields) {
        if (equalsIgnoringAsciiCase(name, "Transfer-Encoding")) {
            ++codings;
            chunked = equalsIgnoringAsciiCase(value, "chunked");
        }
    }
    const std::int64_t length = requestBodyLength(head);
    if (codings > 0) {
        bool alone = codings == 1 && chunked && length == -1 && head.version == "HTTP/1.1";
        framing.kind = alone ? BodyFraming::Kind::Chunked : BodyFraming::Kind::Bad;
    } else if (length == -2) {
        framing.kind = BodyFraming::Kind::Bad;
    } else if (length > 0) {
        framing.kind = BodyFraming::Kind::Length;
        framing.length = length;
    }
    return framing;
}

}  // namespace tolvex::core
