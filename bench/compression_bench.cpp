// What a compressed answer of a script costs per request, three ways: compressed while the client
// waits (gzip level 6, brotli quality 5, as compressBody does), taken from the cache of
// compressed bodies, or read from a precompressed .gz / .br file beside it (made once, offline,
// at the strongest levels). Prints the median time of each and the sizes.
//
// Run by hand (never by the tests):
//     cmake --build build --target compression_bench
//     build/bench/compression_bench [script] [bytes]
// The script defaults to Debian's jQuery (libjs-jquery), cut to 76 KiB.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/compression.h"
#include "platform/file.h"

#if TOLVEX_HAVE_BROTLI
#include <brotli/encode.h>
#endif

namespace {

using tolvex::core::CompressedBodyCache;
using tolvex::core::ContentCoding;

// The median, in microseconds, of rounds timed runs of work, after a few untimed ones.
double medianMicroseconds(int rounds, const std::function<void()>& work) {
    for (int i = 0; i < 3; ++i) {
        work();
    }
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string gzipAtLevel(const std::string& body, int level) {
    uLongf size = compressBound(static_cast<uLong>(body.size())) + 32;
    std::string out(size, '\0');
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The bytes of a file through the server's own file layer, as an answer would read them.
std::string readThroughPlatform(const std::string& path) {
    tolvex::platform::ReadFile file = tolvex::platform::ReadFile::open(path);
    std::string bytes(static_cast<std::size_t>(file.size()), '\0');
    file.readAt(0, bytes.data(), bytes.size());
    return bytes;
}

// Times work, which returns the size of what it made, and prints one line.
void row(const std::string& what, int rounds, const std::function<std::size_t()>& work) {
    std::size_t bytes = 0;
    const double microseconds = medianMicroseconds(rounds, [&] { bytes = work(); });
    std::printf("%-44s %10.2f us %9zu bytes\n", what.c_str(), microseconds, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string source = argc > 1 ? argv[1] : "/usr/share/javascript/jquery/jquery.min.js";
    const std::size_t cut = argc > 2 ? std::stoul(argv[2]) : 76 * 1024;
    std::ifstream in(source, std::ios::binary);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (script.empty()) {
        std::fprintf(stderr, "cannot read %s\n", source.c_str());
        return 1;
    }
    script.resize(std::min(script.size(), cut));
    std::printf("%s, %zu bytes\n\n", source.c_str(), script.size());

    // The precompressed files, as a site's build would make them (gzip -9, brotli -q 11).
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "tolvex-compression-bench";
    std::filesystem::create_directories(folder);
    const std::string plainPath = (folder / "script.js").string();
    tolvex::platform::writeWholeFile(plainPath, script);
    tolvex::platform::writeWholeFile(plainPath + ".gz", gzipAtLevel(script, 9));
#if TOLVEX_HAVE_BROTLI
    {
        std::size_t size = BrotliEncoderMaxCompressedSize(script.size());
        std::string out(size, '\0');
        BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, script.size(),
                              reinterpret_cast<const std::uint8_t*>(script.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
        out.resize(size);
        tolvex::platform::writeWholeFile(plainPath + ".br", out);
    }
#endif

    const int rounds = 200;
    row("identity: the file read", rounds, [&] { return readThroughPlatform(plainPath).size(); });
    for (int level : {1, 9}) {
        row("gzip level " + std::to_string(level) + " per request", rounds,
            [&] { return gzipAtLevel(script, level).size(); });
    }
    row("compressBody gzip (level 6) per request", rounds,
        [&] { return tolvex::core::compressBody(script, ContentCoding::Gzip)->size(); });
    if (tolvex::core::kBrotliAvailable) {
        row("compressBody brotli (quality 5) per request", rounds,
            [&] { return tolvex::core::compressBody(script, ContentCoding::Brotli)->size(); });
    }

    // A cache holding this body among 200 others of its size.
    CompressedBodyCache cache(64 << 20, 1024);
    const auto gzipped = std::make_shared<const std::string>(
        *tolvex::core::compressBody(script, ContentCoding::Gzip));
    for (int i = 0; i < 200; ++i) {
        cache.store("/other" + std::to_string(i) + ".js", "\"1-1\"", ContentCoding::Gzip, gzipped);
    }
    cache.store("/script.js", "\"4c00-1\"", ContentCoding::Gzip, gzipped);
    row("cache hit", rounds * 10,
        [&] { return cache.find("/script.js", "\"4c00-1\"", ContentCoding::Gzip)->size(); });

    row("precompressed .gz (gzip -9) read", rounds,
        [&] { return readThroughPlatform(plainPath + ".gz").size(); });
#if TOLVEX_HAVE_BROTLI
    row("precompressed .br (brotli -q 11) read", rounds,
        [&] { return readThroughPlatform(plainPath + ".br").size(); });
#endif
    std::filesystem::remove_all(folder);
    return 0;
}
