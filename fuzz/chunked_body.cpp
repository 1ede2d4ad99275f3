// Fuzzes the chunked body decoder against a decoder written here from the rules in
// chunked_body.h, one character at a time instead of line by line, and against itself fed in
// pieces of every size: the first input byte chooses how the rest is cut. Whatever the cut, the
// status, the data and, once the body has ended, where it ended are the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/chunked_body.h"
#include "fuzz_check.h"
#include "hex_reference.h"

namespace {

using tolvex::core::ChunkedDecoder;
using tolvex::core::kChunkLineCapacity;
using tolvex::core::kChunkTrailerCapacity;
using Status = ChunkedDecoder::Status;
using tolvex::fuzz::hexValue;

struct Decoded {
    Status status = Status::NeedMore;
    std::string data;
    std::size_t consumed = 0;  // where the body ended, once Done
};

// A size line: digits, blanks, then nothing or ";" and anything; -1 when it is none.
std::int64_t sizeOfLine(const std::string& line) {
    std::int64_t size = 0;
    std::size_t at = 0;
    while (at < line.size() && hexValue(line[at]) >= 0) {
        std::int64_t digit = hexValue(line[at]);
        if (size > ((std::int64_t{1} << 60) - 1 - digit) / 16) {
            return -1;
        }
        size = size * 16 + digit;
        ++at;
    }
    if (at == 0) {
        return -1;
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
        ++at;
    }
    return at == line.size() || line[at] == ';' ? size : -1;
}

Decoded reference(std::string_view input) {
    enum class Part { SizeLine, Data, DataEnd, Trailer } part = Part::SizeLine;
    Decoded decoded;
    std::string line;
    std::int64_t left = 0;
    std::size_t trailerBytes = 0;
    auto malformed = [&] {
        decoded.status = Status::Malformed;
        return decoded;
    };
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (part == Part::Data) {
            decoded.data.push_back(c);
            if (--left == 0) {
                part = Part::DataEnd;
            }
            continue;
        }
        if (part == Part::Trailer && ++trailerBytes > kChunkTrailerCapacity) {
            return malformed();
        }
        if (c != '\n') {
            line.push_back(c);
            if (line.size() > kChunkLineCapacity + 1) {
                return malformed();
            }
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > kChunkLineCapacity) {
            return malformed();
        }
        for (char each : line) {
            if ((static_cast<unsigned char>(each) < 0x20 && each != '\t') || each == 0x7f) {
                return malformed();
            }
        }
        if (part == Part::SizeLine) {
            left = sizeOfLine(line);
            if (left < 0) {
                return malformed();
            }
            part = left == 0 ? Part::Trailer : Part::Data;
        } else if (part == Part::DataEnd) {
            if (!line.empty()) {
                return malformed();
            }
            part = Part::SizeLine;
        } else if (line.empty()) {
            decoded.status = Status::Done;
            decoded.consumed = i + 1;
            return decoded;
        }
        line.clear();
    }
    return decoded;
}

// The decoder under test, fed in pieces whose sizes come from seed (0: the whole at once).
Decoded inPieces(std::string_view input, unsigned seed) {
    ChunkedDecoder decoder;
    Decoded decoded;
    std::size_t at = 0;
    unsigned state = seed;
    do {
        std::size_t piece = input.size() - at;
        if (seed != 0) {
            state = state * 1103515245u + 12345u;
            piece = std::min<std::size_t>(piece, 1 + (state >> 16) % 97);
        }
        std::size_t used = 0;
        decoded.status = decoder.feed(input.substr(at, piece), &decoded.data, &used);
        TOLVEX_FUZZ_CHECK(used <= piece);
        TOLVEX_FUZZ_CHECK(decoded.status != Status::NeedMore || used == piece);
        decoded.consumed += used;
        at += piece;
        TOLVEX_FUZZ_CHECK(decoder.announcedLength() >=
                          static_cast<std::int64_t>(decoded.data.size()));
    } while (at < input.size() && decoded.status == Status::NeedMore);
    if (decoded.status != Status::Done) {
        decoded.consumed = 0;
    }
    return decoded;
}

bool same(const Decoded& a, const Decoded& b) {
    return a.status == b.status && a.data == b.data && a.consumed == b.consumed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Decoded expected = reference(input);
    TOLVEX_FUZZ_CHECK(same(inPieces(input, 0), expected));
    TOLVEX_FUZZ_CHECK(same(inPieces(input, 1u + data[0]), expected));
    return 0;
}
