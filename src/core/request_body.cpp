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
    // The framing rules judge the head once: a head they refuse has no body to read.
    const RequestFraming judged = requestFraming(head);
    BodyFraming framing;
    if (!judged.refusal.empty()) {
        framing.kind = BodyFraming::Kind::Bad;
    } else if (judged.body == BodyKind::Chunked) {
        framing.kind = BodyFraming::Kind::Chunked;
    } else if (judged.body == BodyKind::Length && judged.length > 0) {
        framing.kind = BodyFraming::Kind::Length;
        framing.length = judged.length;
    }
    return framing;
}

}  // namespace tolvex::core
