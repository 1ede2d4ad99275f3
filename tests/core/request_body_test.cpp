// A request body's pure pieces: the framing a head gives it, the chunked coding decoded in pieces
// of any size, and the pace a transfer is held to; and the store that keeps a body in memory or
// in a spool file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/chunked_body.h"
#include "core/request_body.h"
#include "core/transfer_pace.h"
#include "support/working_folder.h"

namespace tolvex::core {
namespace {

RequestHead headOf(const std::string& text) {
    RequestHead head;
    EXPECT_TRUE(parseRequestHead(text, &head)) << text;
    return head;
}

TEST(BodyFraming, IsNoneALengthChunkedOrBad) {
    using Kind = BodyFraming::Kind;
    struct Case {
        const char* name;
        std::string fields;
        Kind kind;
        std::int64_t length;
        std::string version = "HTTP/1.1";
    };
    const std::vector<Case> cases = {
        {"no field", "", Kind::None, 0},
        {"a length of 0", "Content-Length: 0\r\n", Kind::None, 0},
        {"a length", "Content-Length: 42\r\n", Kind::Length, 42},
        // The framing rules refuse a repeated Content-Length, equal or not.
        {"two equal lengths", "Content-Length: 7\r\nContent-Length: 7\r\n", Kind::Bad, 0},
        {"two lengths that disagree", "Content-Length: 7\r\nContent-Length: 8\r\n", Kind::Bad, 0},
        {"a length that is no number", "Content-Length: 1x\r\n", Kind::Bad, 0},
        {"chunked, any case", "Transfer-Encoding: ChunKed\r\n", Kind::Chunked, 0},
        {"chunked over HTTP/1.0", "Transfer-Encoding: chunked\r\n", Kind::Bad, 0, "HTTP/1.0"},
        {"chunked beside a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
         Kind::Bad, 0},
        {"another coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", Kind::Bad, 0},
        {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", Kind::Bad,
         0},
        {"another coding alone", "Transfer-Encoding: identity\r\n", Kind::Bad, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BodyFraming framing =
            bodyFraming(headOf("POST / " + c.version + "\r\nHost: x\r\n" + c.fields + "\r\n"));
        EXPECT_EQ(framing.kind, c.kind);
        EXPECT_EQ(framing.length, c.length);
    }
}

struct Decoded {
    ChunkedDecoder::Status status = ChunkedDecoder::Status::NeedMore;
    std::string data;
    std::size_t consumed = 0;
};

// Feeds the input in pieces of the given size (0: whole), as receives would bring it.
Decoded decodeInPieces(std::string_view input, std::size_t piece) {
    ChunkedDecoder decoder;
    Decoded decoded;
    std::size_t at = 0;
    do {
        std::size_t count = piece == 0 ? input.size() - at : std::min(piece, input.size() - at);
        std::size_t used = 0;
        decoded.status = decoder.feed(input.substr(at, count), &decoded.data, &used);
        EXPECT_LE(used, count);
        decoded.consumed += used;
        at += count;
        if (decoded.status == ChunkedDecoder::Status::NeedMore) {
            EXPECT_EQ(used, count) << "a piece left unused before the end";
        }
    } while (at < input.size() && decoded.status == ChunkedDecoder::Status::NeedMore);
    return decoded;
}

TEST(ChunkedBody, DecodesAlikeInPiecesOfAnySizeAndStopsAtItsEnd) {
    using Status = ChunkedDecoder::Status;
    struct Case {
        const char* name;
        std::string input;
        Status status;
        std::string data;
        std::string after;  // what follows the body, left unused once Done
    };
    const std::string longLine(kChunkLineCapacity, 'a');
    std::string longTrailers = "0\r\n";
    while (longTrailers.size() <= kChunkTrailerCapacity + 4) {
        longTrailers += "X-Filler: " + std::string(60, 'f') + "\r\n";
    }
    longTrailers += "\r\n";
    const std::vector<Case> cases = {
        {"two chunks and the last", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nNEXT", Status::Done,
         "hello world", "NEXT"},
        {"hexadecimal sizes in either case", "a\r\n0123456789\r\nA\r\nabcdefghij\r\n0\r\n\r\n",
         Status::Done, "0123456789abcdefghij", ""},
        {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", Status::Done, "hello", ""},
        {"extensions and blanks skipped", "5 ;name=value;x\r\nhello\r\n0;last\r\n\r\n",
         Status::Done, "hello", ""},
        {"LF alone ends lines", "5\nhello\n0\n\n", Status::Done, "hello", ""},
        {"trailer fields dropped", "5\r\nhello\r\n0\r\nExpires: never\r\nX: y\r\n\r\nrest",
         Status::Done, "hello", "rest"},
        {"only the last chunk", "0\r\n\r\n", Status::Done, "", ""},
        {"a chunk on its way", "5\r\nhel", Status::NeedMore, "hel", ""},
        {"a size line on its way", "5\r\nhello\r\n1", Status::NeedMore, "hello", ""},
        {"trailers on their way", "0\r\nX: y\r\n", Status::NeedMore, "", ""},
        {"no digit", "x\r\nhello\r\n0\r\n\r\n", Status::Malformed, "", ""},
        {"an empty size line", "\r\nhello\r\n", Status::Malformed, "", ""},
        {"a sign", "+5\r\nhello\r\n0\r\n\r\n", Status::Malformed, "", ""},
        {"garbage after the size", "5x\r\nhello\r\n0\r\n\r\n", Status::Malformed, "", ""},
        {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n", Status::Malformed, "hel", ""},
        {"a zero byte in a line", std::string("5;\0\r\nhello\r\n", 12), Status::Malformed, "", ""},
        {"a lone CR in a line", "5;a\rb\r\nhello\r\n", Status::Malformed, "", ""},
        {"a size of 2^60", "1000000000000000\r\n", Status::Malformed, "", ""},
        {"a size line too long", "5;" + longLine + "\r\nhello\r\n", Status::Malformed, "", ""},
        {"trailers too long", longTrailers, Status::Malformed, "", ""},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {0, 1, 2, 3, 7, 64}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Decoded decoded = decodeInPieces(c.input, piece);
            EXPECT_EQ(decoded.status, c.status);
            EXPECT_EQ(decoded.data, c.data);
            if (c.status == Status::Done) {
                EXPECT_EQ(c.input.substr(decoded.consumed), c.after);
            }
        }
    }
}

TEST(ChunkedBody, AnnouncesWhatTheChunkBeingReadWillBringBeforeItComes) {
    ChunkedDecoder decoder;
    std::string data;
    std::size_t used = 0;
    EXPECT_EQ(decoder.feed("4\r\nabcd\r\n10000000\r\nxy", &data, &used),
              ChunkedDecoder::Status::NeedMore);
    EXPECT_EQ(decoder.announcedLength(), 4 + 0x10000000);
    EXPECT_EQ(data, "abcdxy");
}

TEST(TransferPace, AWindowBelowTheMinimumRateFailsAndEachWindowIsJudgedOnItsOwn) {
    const std::int64_t window = 2000;
    const std::int64_t minimum = kMinimumClientBytesPerSecond * window / 1000;
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::int64_t>> moves;  // (at, bytes) from the start
        bool kept;                                                 // after the last move
    };
    const std::vector<Case> cases = {
        {"within the first window, whatever the bytes", {{100, 1}, {1999, 1}}, true},
        {"a window that reached the minimum", {{500, minimum / 2}, {2000, minimum / 2}}, true},
        {"a window one byte short", {{500, minimum / 2}, {2000, minimum / 2 - 1}}, false},
        {"a trickle, judged at the window's end", {{700, 10}, {1400, 10}, {2100, 10}}, false},
        {"a long silence then a burst, judged over its whole length",
         {{10000, kMinimumClientBytesPerSecond * 10}},
         true},
        {"a good window does not excuse the next", {{2000, minimum}, {3000, 1}, {4000, 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferPace pace;
        startPace(pace, 1000);
        bool kept = true;
        for (auto [at, bytes] : c.moves) {
            kept = keepsPace(pace, bytes, 1000 + at, window);
            EXPECT_EQ(pace.lastProgressAt, 1000 + at);
        }
        EXPECT_EQ(kept, c.kept);
    }
    TransferPace shortWindow;
    startPace(shortWindow, 0);
    EXPECT_TRUE(keepsPace(shortWindow, 1, 999, 0)) << "a window is a second at least";
    EXPECT_FALSE(keepsPace(shortWindow, 1, 1000, 0));
}

TEST(BodyStore, KeepsASmallBodyInMemoryAndALargeOneInASpoolFileThatIsNamedNowhere) {
    testing::WorkingFolder folder;
    std::string body;
    for (int i = 0; body.size() < 3 * kBodyInMemoryBytes + 123; ++i) {
        body += std::to_string(i) + ",";
    }
    for (std::size_t piece : {std::size_t{1000}, kBodyInMemoryBytes, std::size_t{70000}}) {
        SCOPED_TRACE(piece);
        BodyStore store;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            ASSERT_TRUE(store.append(std::string_view(body).substr(at, piece)));
#ifndef _WIN32
            // No file stands in the working folder for it, at any moment (Windows keeps the
            // name until the file is closed).
            EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
#endif
        }
        ASSERT_EQ(store.size(), static_cast<std::int64_t>(body.size()));
        std::string back;
        char buffer[4096];
        for (std::int64_t count = 0; (count = store.readAt(static_cast<std::int64_t>(back.size()),
                                                           buffer, sizeof buffer)) > 0;) {
            back.append(buffer, static_cast<std::size_t>(count));
        }
        EXPECT_EQ(back, body);
        EXPECT_EQ(store.readAt(5, buffer, 3), 3);
        EXPECT_EQ(std::string(buffer, 3), body.substr(5, 3));
    }
}

}  // namespace
}  // namespace tolvex::core
