#include "core/compression.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/text_transforms.h"

#if TOLVEX_HAVE_BROTLI
#include <brotli/encode.h>
#endif

namespace tolvex::core {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// "x-gzip" is the older name of "gzip".
std::string_view canonicalCoding(std::string_view coding) {
    return equalIgnoringCase(coding, "x-gzip") ? std::string_view("gzip") : coding;
}

// A qvalue in thousandths: "0" to "0.999" or "1" to "1.000"; -1 for anything else.
int qvalueThousandths(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1')) {
        return -1;
    }
    const int whole = text[0] - '0';
    if (text.size() == 1) {
        return whole * 1000;
    }
    const std::string_view decimals = text.substr(2);
    if (text[1] != '.' || decimals.size() > 3) {
        return -1;
    }
    int value = 0;
    int scale = 100;
    for (char digit : decimals) {
        if (digit < '0' || digit > '9' || (whole == 1 && digit != '0')) {
            return -1;
        }
        value += (digit - '0') * scale;
        scale /= 10;
    }
    return whole * 1000 + value;
}

struct Element {
    std::string_view coding;
    int weight = 1000;
};

// One element of the list ("gzip;q=0.8"): false when it is not one that can be read.
bool readElement(std::string_view text, Element* element) {
    std::size_t semicolon = text.find(';');
    element->coding = trimmed(text.substr(0, semicolon));
    element->weight = 1000;
    if (!isToken(element->coding)) {
        return false;
    }
    bool weighed = false;
    while (semicolon != std::string_view::npos) {
        const std::size_t next = text.find(';', semicolon + 1);
        const std::string_view parameter =
            trimmed(text.substr(semicolon + 1, next - semicolon - 1));
        semicolon = next;
        const std::size_t equals = parameter.find('=');
        if (weighed || !equalIgnoringCase(trimmed(parameter.substr(0, equals)), "q")) {
            continue;  // not a weight, or a second one: no meaning here
        }
        element->weight =
            equals == std::string_view::npos ? -1 : qvalueThousandths(parameter.substr(equals + 1));
        if (element->weight < 0) {
            return false;
        }
        weighed = true;
    }
    return true;
}

}  // namespace

std::string_view codingToken(ContentCoding coding) {
    switch (coding) {
        case ContentCoding::Gzip:
            return "gzip";
        case ContentCoding::Brotli:
            return "br";
        case ContentCoding::Identity:
            break;
    }
    return "identity";
}

int statedWeight(std::string_view acceptEncoding, std::string_view coding) {
    const std::string_view wanted = canonicalCoding(coding);
    int anyWeight = -1;
    std::size_t start = 0;
    while (start <= acceptEncoding.size()) {
        std::size_t comma = acceptEncoding.find(',', start);
        if (comma == std::string_view::npos) {
            comma = acceptEncoding.size();
        }
        Element element;
        if (readElement(acceptEncoding.substr(start, comma - start), &element)) {
            if (equalIgnoringCase(canonicalCoding(element.coding), wanted)) {
                return element.weight;
            }
            if (element.coding == "*" && anyWeight < 0) {
                anyWeight = element.weight;
            }
        }
        start = comma + 1;
    }
    return anyWeight;
}

ContentCoding chooseContentCoding(std::string_view acceptEncoding, OfferedCodings offered) {
    ContentCoding chosen = ContentCoding::Identity;
    int best = 0;
    // In the order ties are settled: a later coding wins only with a strictly higher weight.
    if (offered.brotli && kBrotliAvailable) {
        if (const int weight = statedWeight(acceptEncoding, "br"); weight > best) {
            chosen = ContentCoding::Brotli;
            best = weight;
        }
    }
    if (offered.gzip) {
        if (const int weight = statedWeight(acceptEncoding, "gzip"); weight > best) {
            chosen = ContentCoding::Gzip;
            best = weight;
        }
    }
    if (statedWeight(acceptEncoding, "identity") > best) {
        chosen = ContentCoding::Identity;
    }
    return chosen;
}

bool isCompressibleType(std::string_view contentType) {
    std::string type(trimmed(contentType.substr(0, contentType.find(';'))));
    std::transform(type.begin(), type.end(), type.begin(), lowerAscii);
    static constexpr std::array<std::string_view, 13> kCompressible = {
        "application/javascript",
        "application/x-javascript",
        "application/ecmascript",
        "application/json",
        "application/xml",
        "application/wasm",
        "application/postscript",
        "application/rtf",
        "application/x-tex",
        "font/ttf",
        "font/otf",
        "image/bmp",
        "image/vnd.microsoft.icon",
    };
    const std::string_view name = type;
    return name.starts_with("text/") || name.ends_with("+json") || name.ends_with("+xml") ||
           std::find(kCompressible.begin(), kCompressible.end(), name) != kCompressible.end();
}

bool worthCompressing(std::string_view contentType, std::int64_t size) {
    return size >= kSmallestCompressedBody && size <= kLargestCompressedBody &&
           isCompressibleType(contentType);
}

namespace {

std::optional<std::string> gzipBody(std::string_view body) {
    z_stream stream{};
    // 15 bits of window, and 16 more for the gzip wrapper instead of zlib's.
    if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // deflateBound leaves room for the whole output, so one call finishes.
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

#if TOLVEX_HAVE_BROTLI
std::optional<std::string> brotliBody(std::string_view body) {
    std::size_t size = BrotliEncoderMaxCompressedSize(body.size());
    if (size == 0) {
        return std::nullopt;
    }
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               body.size(), reinterpret_cast<const std::uint8_t*>(body.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}
#endif

}  // namespace

std::optional<std::string> compressBody(std::string_view body, ContentCoding coding) {
    if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    switch (coding) {
        case ContentCoding::Gzip:
            return gzipBody(body);
        case ContentCoding::Brotli:
#if TOLVEX_HAVE_BROTLI
            return brotliBody(body);
#else
            break;
#endif
        case ContentCoding::Identity:
            break;
    }
    return std::nullopt;
}

std::string encodedEntityTag(std::string_view identityTag, ContentCoding coding) {
    std::string tag(identityTag);
    if (coding == ContentCoding::Identity) {
        return tag;
    }
    const std::size_t end =
        !tag.empty() && tag.back() == '"' && tag.size() >= 2 ? tag.size() - 1 : tag.size();
    tag.insert(end, std::string("-").append(codingToken(coding)));
    return tag;
}

CompressedBodyCache::CompressedBodyCache(std::size_t byteBound, std::size_t entryBound)
    : m_byteBound(byteBound), m_entryBound(entryBound) {}

namespace {

std::string cacheKey(std::string_view path, ContentCoding coding) {
    std::string key(path);
    key.push_back('\0');  // a path holds no zero byte, so no two keys run together
    key.append(codingToken(coding));
    return key;
}

}  // namespace

std::shared_ptr<const std::string> CompressedBodyCache::find(std::string_view path,
                                                             std::string_view identityTag,
                                                             ContentCoding coding) {
    const std::string key = cacheKey(path, coding);
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_byKey.find(key);
    if (found == m_byKey.end() || found->second->identityTag != identityTag) {
        return nullptr;
    }
    m_order.splice(m_order.begin(), m_order, found->second);
    return found->second->body;
}

void CompressedBodyCache::forget(Order::iterator kept) {
    m_bytes -= kept->bytes;
    m_byKey.erase(kept->key);
    m_order.erase(kept);
}

void CompressedBodyCache::store(std::string_view path, std::string_view identityTag,
                                ContentCoding coding, std::shared_ptr<const std::string> body) {
    if (!body) {
        return;
    }
    std::string key = cacheKey(path, coding);
    const std::size_t bytes = key.size() + identityTag.size() + body->size();
    std::lock_guard<std::mutex> hold(m_lock);
    if (const auto found = m_byKey.find(key); found != m_byKey.end()) {
        forget(found->second);
    }
    if (bytes > m_byteBound || m_entryBound == 0) {
        return;
    }
    m_order.push_front(Kept{key, std::string(identityTag), std::move(body), bytes});
    m_byKey.emplace(std::move(key), m_order.begin());
    m_bytes += bytes;
    while (m_bytes > m_byteBound || m_order.size() > m_entryBound) {
        forget(std::prev(m_order.end()));
    }
}

std::size_t CompressedBodyCache::byteCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bytes;
}

std::size_t CompressedBodyCache::entryCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_order.size();
}

}  // namespace tolvex::core
