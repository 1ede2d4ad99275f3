// Compressed answers' pieces: bodies that zlib's and brotli's own decoders give back, the choice
// of a coding from Accept-Encoding fields as clients send them, the entity tags, and the cache's
// bounds, alone and under many threads.
#include <gtest/gtest.h>
#include <zlib.h>

#if TOLVEX_HAVE_BROTLI
#include <brotli/decode.h>
#endif

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/compression.h"

namespace tolvex::core {
namespace {

std::string gunzip(const std::string& compressed) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);  // the gzip wrapper only
    std::string out;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip member";
    inflateEnd(&stream);
    return out;
}

std::vector<std::pair<std::string, std::string>> sampleBodies() {
    std::string script;
    for (int i = 0; script.size() < 200000; ++i) {
        script += "function f" + std::to_string(i) + "(a, b) { return a * " + std::to_string(i) +
                  " + b; }\n";
    }
    std::mt19937 random(7);
    std::string noise(65536, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    return {{"empty", ""},
            {"one byte", "x"},
            {"script", script},
            {"random bytes", noise},
            {"every byte value", [] {
                 std::string all;
                 for (int i = 0; i < 256 * 8; ++i) {
                     all.push_back(static_cast<char>(i));
                 }
                 return all;
             }()}};
}

TEST(CompressBody, GzipGivesWhatZlibDecodesBack) {
    for (const auto& [what, body] : sampleBodies()) {
        const std::optional<std::string> compressed = compressBody(body, ContentCoding::Gzip);
        ASSERT_TRUE(compressed) << what;
        ASSERT_GE(compressed->size(), 18u) << what;
        EXPECT_EQ(compressed->substr(0, 3), "\x1f\x8b\x08") << what;  // gzip, deflate
        EXPECT_EQ(gunzip(*compressed), body) << what;
    }
    const std::string script = sampleBodies()[2].second;
    EXPECT_LT(compressBody(script, ContentCoding::Gzip)->size(), script.size() / 4);
    EXPECT_FALSE(compressBody("text", ContentCoding::Identity));
}

TEST(CompressBody, BrotliGivesWhatItsDecoderDecodesBack) {
    if (!kBrotliAvailable) {
        EXPECT_FALSE(compressBody("text", ContentCoding::Brotli));
        GTEST_SKIP() << "this build has no brotli";
    }
#if TOLVEX_HAVE_BROTLI
    for (const auto& [what, body] : sampleBodies()) {
        const std::optional<std::string> compressed = compressBody(body, ContentCoding::Brotli);
        ASSERT_TRUE(compressed) << what;
        std::string decoded(body.size() + 1, '\0');  // one spare byte: a longer output shows
        std::size_t size = decoded.size();
        ASSERT_EQ(BrotliDecoderDecompress(compressed->size(),
                                          reinterpret_cast<const std::uint8_t*>(compressed->data()),
                                          &size, reinterpret_cast<std::uint8_t*>(decoded.data())),
                  BROTLI_DECODER_RESULT_SUCCESS)
            << what;
        decoded.resize(size);
        EXPECT_EQ(decoded, body) << what;
    }
    const std::string script = sampleBodies()[2].second;
    EXPECT_LT(compressBody(script, ContentCoding::Brotli)->size(),
              compressBody(script, ContentCoding::Gzip)->size());
#endif
}

TEST(AcceptEncoding, WeightsAsTheFieldStatesThem) {
    struct Row {
        const char* field;
        const char* coding;
        int weight;
    };
    const Row rows[] = {
        {"gzip", "gzip", 1000},
        {"GZip;Q=0.5", "gzip", 500},
        {"x-gzip;q=0.3", "gzip", 300},        // the old name
        {"gzip ; q=0.25 , br", "gzip", 250},  // blanks around the separators
        {"gzip;q=1.000", "gzip", 1000},
        {"gzip;q=0.", "gzip", 0},
        {"gzip;q=0.001", "gzip", 1},
        {"br;q=0.9, *;q=0.1", "gzip", 100},       // from "*"
        {"*;q=0.1, gzip;q=0.7", "gzip", 700},     // its own element wins wherever it stands
        {"gzip;q=0.2, gzip;q=0.9", "gzip", 200},  // the first element naming it
        {"gzip;level=9;q=0.4", "gzip", 400},      // other parameters mean nothing
        {"gzip;q=0.4;q=0.9", "gzip", 400},
        {"deflate, br", "gzip", -1},
        {"", "gzip", -1},
        {"gzip;q=1.5", "gzip", -1},  // not qvalues: the element is not read
        {"gzip;q=0.1234", "gzip", -1},
        {"gzip;q=1.001", "gzip", -1},
        {"gzip;q=.5", "gzip", -1},
        {"gzip;q = 0.5", "gzip", -1},
        {"gzip;q=", "gzip", -1},
        {"gzip;q", "gzip", -1},
        {"gzip;q=0.5, *", "identity", 1000},
        {"g zip", "gzip", -1},  // not a token
        {"\"gzip\"", "gzip", -1},
        {",,, gzip ,,", "gzip", 1000},  // empty elements are allowed
        {"gzipped", "gzip", -1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(statedWeight(row.field, row.coding), row.weight)
            << "\"" << row.field << "\" for " << row.coding;
    }
}

TEST(AcceptEncoding, TheHighestWeightWinsAndBrotliSettlesTies) {
    using C = ContentCoding;
    struct Row {
        const char* field;
        C withBrotli;     // brotli and gzip on offer
        C withoutBrotli;  // gzip alone (the Windows program, or no .br beside the file)
    };
    const Row rows[] = {
        // What browsers send.
        {"gzip, deflate, br, zstd", C::Brotli, C::Gzip},
        {"gzip, deflate", C::Gzip, C::Gzip},
        {"br;q=1.0, gzip;q=0.8, *;q=0.1", C::Brotli, C::Gzip},
        // What other clients send.
        {"", C::Identity, C::Identity},
        {"identity", C::Identity, C::Identity},
        {"deflate", C::Identity, C::Identity},
        {"*", C::Brotli, C::Gzip},
        {"compress, gzip", C::Gzip, C::Gzip},
        // Weights.
        {"gzip;q=1, br;q=0.5", C::Gzip, C::Gzip},
        {"gzip;q=0.5, br;q=0.5", C::Brotli, C::Gzip},
        {"br;q=0.5, identity;q=0.9", C::Identity, C::Identity},
        {"gzip;q=0.5, identity;q=0.5", C::Gzip, C::Gzip},  // a tie goes to compression
        {"gzip;q=0.001", C::Gzip, C::Gzip},                // unnamed, the body as it is comes last
        // Refusals.
        {"gzip;q=0", C::Identity, C::Identity},
        {"br;q=0, gzip", C::Gzip, C::Gzip},
        {"*;q=0, gzip;q=0.2", C::Gzip, C::Gzip},
        {"*, br;q=0", C::Gzip, C::Gzip},
        {"br, *;q=0", C::Brotli, C::Identity},
        {"identity;q=0, gzip;q=0", C::Identity, C::Identity},  // refuses all: sent as it is
        // Spelling.
        {"BR, GZIP;Q=0.1", C::Brotli, C::Gzip},
        {"x-gzip", C::Gzip, C::Gzip},
        {"gzip;q=2, br;q=nonsense", C::Identity, C::Identity},
    };
    for (const Row& row : rows) {
        if (kBrotliAvailable) {
            EXPECT_EQ(chooseContentCoding(row.field), row.withBrotli) << "\"" << row.field << "\"";
        }
        EXPECT_EQ(chooseContentCoding(row.field, {true, false}), row.withoutBrotli)
            << "\"" << row.field << "\"";
    }
    // Nothing on offer but the body as it is.
    EXPECT_EQ(chooseContentCoding("gzip, br", {false, false}), ContentCoding::Identity);
}

TEST(Compressibility, TextScriptsAndDataButNotWhatIsAlreadyCompressed) {
    for (const char* type :
         {"text/html", "text/css; charset=utf-8", "TEXT/PLAIN", "application/x-javascript",
          "text/javascript", "application/json", "application/manifest+json", "image/svg+xml",
          "application/wasm", "font/ttf", "image/vnd.microsoft.icon"}) {
        EXPECT_TRUE(isCompressibleType(type)) << type;
    }
    for (const char* type :
         {"image/png", "image/jpeg", "video/mp4", "application/zip", "application/x-gzip",
          "font/woff2", "application/octet-stream", "application/pdf", "", "text"}) {
        EXPECT_FALSE(isCompressibleType(type)) << type;
    }
    EXPECT_FALSE(worthCompressing("text/html", kSmallestCompressedBody - 1));
    EXPECT_TRUE(worthCompressing("text/html", kSmallestCompressedBody));
    EXPECT_TRUE(worthCompressing("text/html", kLargestCompressedBody));
    EXPECT_FALSE(worthCompressing("text/html", kLargestCompressedBody + 1));
    EXPECT_FALSE(worthCompressing("image/png", 100000));
}

TEST(EncodedEntityTag, EachCodingHasItsOwnTag) {
    EXPECT_EQ(encodedEntityTag("\"1f-5e1\"", ContentCoding::Identity), "\"1f-5e1\"");
    EXPECT_EQ(encodedEntityTag("\"1f-5e1\"", ContentCoding::Gzip), "\"1f-5e1-gzip\"");
    EXPECT_EQ(encodedEntityTag("\"1f-5e1\"", ContentCoding::Brotli), "\"1f-5e1-br\"");
    EXPECT_EQ(encodedEntityTag("W/\"abc\"", ContentCoding::Gzip), "W/\"abc-gzip\"");
    EXPECT_EQ(encodedEntityTag("\"\"", ContentCoding::Brotli), "\"-br\"");
    EXPECT_EQ(encodedEntityTag("unquoted", ContentCoding::Gzip), "unquoted-gzip");
}

std::shared_ptr<const std::string> bodyOf(std::size_t size, char fill = 'b') {
    return std::make_shared<const std::string>(size, fill);
}

TEST(CompressedBodyCache, KeepsTheRecentBodiesWithinItsBounds) {
    const std::string tag = "\"1-1\"";
    // Each kept entry costs its body, its path, its tag and its coding's key.
    const std::size_t overhead = std::string("/a.js").size() + 1 + 4 + tag.size();
    CompressedBodyCache cache(3 * (1000 + overhead), 10);
    cache.store("/a.js", tag, ContentCoding::Gzip, bodyOf(1000, 'a'));
    cache.store("/b.js", tag, ContentCoding::Gzip, bodyOf(1000, 'b'));
    cache.store("/c.js", tag, ContentCoding::Gzip, bodyOf(1000, 'c'));
    EXPECT_EQ(cache.entryCount(), 3u);
    EXPECT_EQ(cache.byteCount(), 3 * (1000 + overhead));
    ASSERT_TRUE(cache.find("/a.js", tag, ContentCoding::Gzip));  // now the most recent
    cache.store("/d.js", tag, ContentCoding::Gzip, bodyOf(1000, 'd'));
    EXPECT_FALSE(cache.find("/b.js", tag, ContentCoding::Gzip)) << "the least recent leaves";
    EXPECT_EQ(*cache.find("/a.js", tag, ContentCoding::Gzip), std::string(1000, 'a'));
    EXPECT_TRUE(cache.find("/c.js", tag, ContentCoding::Gzip));
    EXPECT_TRUE(cache.find("/d.js", tag, ContentCoding::Gzip));

    // Keyed by path, tag and coding; a new version replaces the old.
    EXPECT_FALSE(cache.find("/a.js", tag, ContentCoding::Brotli));
    EXPECT_FALSE(cache.find("/a.js", "\"1-2\"", ContentCoding::Gzip));
    cache.store("/a.js", "\"1-2\"", ContentCoding::Gzip, bodyOf(900, 'n'));
    EXPECT_FALSE(cache.find("/a.js", tag, ContentCoding::Gzip));
    EXPECT_EQ(*cache.find("/a.js", "\"1-2\"", ContentCoding::Gzip), std::string(900, 'n'));
    EXPECT_EQ(cache.entryCount(), 3u);

    // A body larger than the whole bound is not kept, and the stale version it replaces goes.
    const auto held = cache.find("/c.js", tag, ContentCoding::Gzip);
    cache.store("/c.js", "\"2-2\"", ContentCoding::Gzip, bodyOf(5000));
    EXPECT_FALSE(cache.find("/c.js", tag, ContentCoding::Gzip));
    EXPECT_FALSE(cache.find("/c.js", "\"2-2\"", ContentCoding::Gzip));
    EXPECT_EQ(*held, std::string(1000, 'c')) << "a body handed out stays whole";

    // The entry bound holds as well as the byte bound.
    CompressedBodyCache few(1 << 20, 2);
    for (const char* path : {"/1", "/2", "/3"}) {
        few.store(path, tag, ContentCoding::Gzip, bodyOf(10));
    }
    EXPECT_EQ(few.entryCount(), 2u);
    EXPECT_FALSE(few.find("/1", tag, ContentCoding::Gzip));
}

TEST(CompressedBodyCache, HoldsItsBoundsAndItsBodiesUnderManyThreads) {
    constexpr std::size_t kByteBound = 64 * 1024;
    constexpr std::size_t kEntryBound = 40;
    CompressedBodyCache cache(kByteBound, kEntryBound);
    std::atomic<bool> wrong{false};
    std::atomic<int> hits{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 4000; ++i) {
                // 100 paths in two versions and two codings: many more than the cache holds.
                const int file = static_cast<int>(random() % 100);
                const int version = static_cast<int>(random() % 2);
                const auto coding = random() % 2 ? ContentCoding::Gzip : ContentCoding::Brotli;
                const std::string path = "/f" + std::to_string(file);
                const std::string tag = "\"" + std::to_string(version) + "\"";
                // A body that tells which key it was stored under.
                const std::string expected = path + tag + std::string(codingToken(coding)) +
                                             std::string(static_cast<std::size_t>(file) * 20, '.');
                if (const auto body = cache.find(path, tag, coding)) {
                    hits.fetch_add(1);
                    if (*body != expected) {
                        wrong = true;
                    }
                } else {
                    cache.store(path, tag, coding, std::make_shared<const std::string>(expected));
                }
                if (cache.byteCount() > kByteBound || cache.entryCount() > kEntryBound) {
                    wrong = true;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(wrong.load());
    EXPECT_GT(hits.load(), 0);
    EXPECT_LE(cache.byteCount(), kByteBound);
    EXPECT_LE(cache.entryCount(), kEntryBound);
}

}  // namespace
}  // namespace tolvex::core
