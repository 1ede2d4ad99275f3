// The chunked transfer coding of a request body (HTTP/1.1), decoded as it arrives. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex::core {

// The longest line of a chunked body (a chunk's size with its extensions, a trailer field); a
// longer one makes the body malformed.
inline constexpr std::size_t kChunkLineCapacity = 4096;
// The most bytes of trailer fields after the last chunk (they are read and dropped).
inline constexpr std::size_t kChunkTrailerCapacity = 16 * 1024;

// Decodes a chunked body fed in pieces of any size: each chunk's size line (hexadecimal digits,
// blanks, then extensions after ";" that are skipped), its data and the line end after it; the
// last chunk (size 0); trailer fields up to an empty line. Lines end with CR LF or LF alone, as
// a head's do. Malformed: a size without a digit, or of 2^60 bytes or more, a control byte (a
// zero byte among them) in a line, data not followed by a line end, a line longer than
// kChunkLineCapacity, trailers longer than kChunkTrailerCapacity.
class ChunkedDecoder {
public:
    enum class Status {
        NeedMore,   // all the input was used; the body goes on
        Done,       // the body ended: what follows it in the input was not used
        Malformed,  // no valid chunked body: nothing more is decoded
    };

    // Decodes from the start of input, appending the chunks' data to *data, and tells in
    // *consumed how much of input it used: all of it unless the body ended within it. Once Done
    // or Malformed it stays so and uses nothing more.
    Status feed(std::string_view input, std::string* data, std::size_t* consumed);

    // The data decoded so far and what the chunk being read still announces: what the body
    // will at least come to, so that a body over a cap can be refused before its data arrives.
    std::int64_t announcedLength() const { return m_decoded + m_chunkLeft; }

private:
    enum class Part { SizeLine, Data, DataEnd, Trailer, Done, Malformed };

    // The bytes of a line up to its LF; true once the line is whole (in m_line, its end
    // dropped).
    bool readLine(std::string_view input, std::size_t* at);
    bool takeSizeLine();

    Part m_part = Part::SizeLine;
    std::string m_line;
    std::int64_t m_chunkLeft = 0;
    std::int64_t m_decoded = 0;
    std::size_t m_trailerBytes = 0;
};

}  // namespace tolvex::core
