// Compressed answers: which coding a client takes (its Accept-Encoding field), which bodies are
// worth compressing, the compression of a whole small body (gzip through zlib, brotli where the
// build has it: not in the Windows program), the entity tag of a compressed body, and a bounded
// cache of compressed bodies so that a file asked for again is not compressed again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvex::core {

#if TOLVEX_HAVE_BROTLI
inline constexpr bool kBrotliAvailable = true;
#else
inline constexpr bool kBrotliAvailable = false;
#endif

enum class ContentCoding { Identity, Gzip, Brotli };

// The coding's name in a Content-Encoding line ("gzip", "br"); "identity" for Identity, which
// no answer names. Pure.
std::string_view codingToken(ContentCoding coding);

// The weight an Accept-Encoding field value gives a coding (named by its token, ASCII case
// ignored; "x-gzip" counts as "gzip"), in thousandths from 0 to 1000: that of the first element
// naming it, else that of the first "*" element, else -1 (the field does not speak of it). An
// element without a "q" parameter weighs 1000; one whose first "q" parameter is not "=" and a
// qvalue ("0" to "1" with at most three decimals, no blank after the "="), or whose coding is
// not a token, is not read at all. Parameters other than "q" mean nothing here. The field holds
// no quoted strings, so commas always part elements. Pure; any thread.
int statedWeight(std::string_view acceptEncoding, std::string_view coding);

// Which of the codings on offer the field asks for: the highest weight wins, a tie going to
// brotli, then gzip, then the body as it is. A coding the field does not name (nor "*") is never
// chosen, so an absent or empty field gives Identity; the body as it is weighs what "identity"
// (or "*") is given, and when unnamed it is acceptable but chosen last. A field that refuses
// everything on offer, identity included, still gets Identity: the body as it is, rather than a
// 406 page. Pure; any thread.
struct OfferedCodings {
    bool gzip = true;
    bool brotli = kBrotliAvailable;
};
ContentCoding chooseContentCoding(std::string_view acceptEncoding, OfferedCodings offered = {});

// Bodies below this size are sent as they are: with its "Content-Encoding" and "Vary" lines a
// compressed answer saves nothing that counts, since the whole answer fits one TCP segment
// either way.
inline constexpr std::int64_t kSmallestCompressedBody = 1024;
// Bodies above this size are sent as they are (or from a precompressed file beside them): the
// whole body is compressed in memory, and at this size it takes tens of milliseconds.
inline constexpr std::int64_t kLargestCompressedBody = 4 << 20;

// Whether a body of this content type (as the content-type table gives it; parameters after
// ";" and ASCII case ignored) shrinks under gzip or brotli: every text/* type, JavaScript, JSON
// and XML whatever their registered names (+json, +xml suffixes: SVG and XHTML among them),
// WebAssembly (machine code, about a third smaller), uncompressed fonts (TrueType, OpenType),
// PostScript, RTF, TeX and the Windows icon and bitmap formats. Not the media and archive types
// (already compressed: a second pass costs processor time and saves nothing), nor
// application/octet-stream (anything at all). Pure.
bool isCompressibleType(std::string_view contentType);

// isCompressibleType and a size within the bounds above. Pure.
bool worthCompressing(std::string_view contentType, std::int64_t size);

// Levels for bodies compressed while a client waits (bench/compression_bench.cpp, on a 76 KiB
// script): zlib level 6, its default, within half a percent of level 9's size in four fifths of
// its time (about 2 ms); brotli quality 5, a little smaller than gzip 6 and no slower. Files
// compressed offline at the strongest levels are for the precompressed .gz and .br beside them.
inline constexpr int kGzipLevel = 6;
inline constexpr int kBrotliQuality = 5;

// The whole body in the coding (gzip with its header and trailer, the format a browser decodes
// for "Content-Encoding: gzip"). Nothing for Identity, for brotli where the build lacks it, for
// a body over 4 GiB or on a failure of the library. Any thread.
std::optional<std::string> compressBody(std::string_view body, ContentCoding coding);

// The entity tag of a body sent in a coding: the identity tag with "-" and the coding's token
// before its closing quote ("\"1f-5e1\"" in gzip is "\"1f-5e1-gzip\"", a weak tag stays weak),
// so that a cache holding both never mistakes one for the other (a strong tag promises the very
// same bytes). The identity tag itself for Identity. Pure.
std::string encodedEntityTag(std::string_view identityTag, ContentCoding coding);

// Compressed bodies kept for the next request of the same file, at most entryBound of them and
// byteBound bytes in all (their bodies, paths and tags), the least recently used leaving first.
// One body is kept per path and coding: storing a new version's body replaces the old one's.
// Thread-safe: every serving thread shares one cache; bodies are handed out as shared pointers,
// so one that leaves the cache while it is being sent stays whole for its sender.
class CompressedBodyCache {
public:
    CompressedBodyCache(std::size_t byteBound, std::size_t entryBound);

    // The body compressed in coding from the version of path tagged identityTag; null when the
    // cache holds none (or holds another version's). Marks it the most recently used.
    std::shared_ptr<const std::string> find(std::string_view path, std::string_view identityTag,
                                            ContentCoding coding);
    // Keeps body as the one of path in coding for the version tagged identityTag, then lets the
    // least recently used go until both bounds hold. A body that alone would exceed the byte
    // bound is not kept (and the path's older body in that coding leaves, being stale).
    void store(std::string_view path, std::string_view identityTag, ContentCoding coding,
               std::shared_ptr<const std::string> body);

    std::size_t byteCount() const;
    std::size_t entryCount() const;

private:
    struct Kept {
        std::string key;  // path and coding
        std::string identityTag;
        std::shared_ptr<const std::string> body;
        std::size_t bytes = 0;
    };
    using Order = std::list<Kept>;  // the most recently used first

    void forget(Order::iterator kept);

    const std::size_t m_byteBound;
    const std::size_t m_entryBound;
    mutable std::mutex m_lock;
    Order m_order;
    std::unordered_map<std::string, Order::iterator> m_byKey;
    std::size_t m_bytes = 0;
};

}  // namespace tolvex::core
