// The FastCGI records on their own: what the encoder writes, read back by a reader of the tests'
// own, and what the decoder makes of an application's bytes fed whole, a byte at a time and cut
// at every place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/fastcgi.h"

namespace tolvex::core {
namespace {

using namespace std::string_literals;

struct Record {
    int version = 0;
    int type = 0;
    int requestId = 0;
    std::string content;
    int padding = 0;
};

// The records of bytes, read without the decoder, which refuses the types a server sends.
std::vector<Record> recordsOf(std::string_view bytes) {
    std::vector<Record> records;
    while (bytes.size() >= 8) {
        auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        Record record;
        record.version = at(0);
        record.type = at(1);
        record.requestId = at(2) << 8 | at(3);
        std::size_t length = static_cast<std::size_t>(at(4) << 8 | at(5));
        record.padding = at(6);
        EXPECT_EQ(at(7), 0) << "reserved byte";
        EXPECT_GE(bytes.size(), 8 + length + record.padding) << "a record past the bytes";
        record.content = std::string(bytes.substr(8, length));
        bytes.remove_prefix(std::min(bytes.size(), 8 + length + record.padding));
        records.push_back(record);
    }
    EXPECT_TRUE(bytes.empty()) << "bytes after the last whole record";
    return records;
}

std::string header(int type, int requestId, int length, int padding) {
    return {char(1),           char(type),          char(requestId >> 8), char(requestId & 0xFF),
            char(length >> 8), char(length & 0xFF), char(padding),        char(0)};
}

// A record as an application might send it, with the padding asked for.
std::string record(int type, int requestId, const std::string& content, int padding = 0) {
    return header(type, requestId, static_cast<int>(content.size()), padding) + content +
           std::string(static_cast<std::size_t>(padding), 'P');
}

std::string endRequest(int requestId, std::uint32_t appStatus, int protocolStatus,
                       const std::string& reserved = "\0\0\0"s) {
    std::string body = {char(appStatus >> 24), char(appStatus >> 16), char(appStatus >> 8),
                        char(appStatus), char(protocolStatus)};
    return record(3, requestId, body + reserved);
}

TEST(FastCgiEncoderTest, SmallRecordsAreExactAndPaddedToEight) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    auto build = [](auto append) {
        std::string out;
        append(out);
        return out;
    };
    const std::vector<Case> cases = {
        {"begin, responder, connection kept",
         build([](std::string& out) { appendBeginRequest(out, 1, true); }),
         header(1, 1, 8, 0) + "\0\1\1\0\0\0\0\0"s},
        {"begin, responder, connection closed, a two-byte request id",
         build([](std::string& out) { appendBeginRequest(out, 0x1234, false); }),
         header(1, 0x1234, 8, 0) + "\0\1\0\0\0\0\0\0"s},
        {"abort", build([](std::string& out) { appendAbortRequest(out, 7); }), header(2, 7, 0, 0)},
        {"the empty record that ends a stream",
         build([](std::string& out) { appendStream(out, FastCgiRecordType::Stdin, 1, {}); }),
         header(5, 1, 0, 0)},
        {"three bytes of body and five of padding",
         build([](std::string& out) { appendStream(out, FastCgiRecordType::Stdin, 1, "abc"); }),
         header(5, 1, 3, 5) + "abc\0\0\0\0\0"s},
        {"no parameters: the empty record only",
         build([](std::string& out) { appendParams(out, 1, {}); }), header(4, 1, 0, 0)},
        {"a parameter, an entry without \"=\" and an empty value", build([](std::string& out) {
             appendParams(out, 1, {"A=b=c", "FLAG", "E="});
         }),
         header(4, 1, 15, 1) + "\1\3Ab=c\4\0FLAG\1\0E\0"s + header(4, 1, 0, 0)},
        {"get values, request id 0",
         build([](std::string& out) { appendGetValues(out, {"FCGI_MPXS_CONNS"}); }),
         header(9, 0, 17, 7) + "\x0f\0FCGI_MPXS_CONNS"s + std::string(7, '\0')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bytes, c.expected) << c.name;
    }
}

TEST(FastCgiEncoderTest, LongLengthsTakeFourBytesWithTheTopBitSet) {
    std::string out;
    appendNameValuePair(out, std::string(127, 'n'), std::string(128, 'v'));
    ASSERT_EQ(out.size(), 1u + 4u + 127u + 128u);
    EXPECT_EQ(out.substr(0, 5), "\x7f\x80\0\0\x80"s);
    FastCgiPairs pairs;
    ASSERT_TRUE(readNameValuePairs(out, &pairs));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, std::string(127, 'n'));
    EXPECT_EQ(pairs[0].second, std::string(128, 'v'));
}

// php-cgi reads each PARAMS record's pairs on their own and refuses a record whose content and
// padding pass 65535: many parameters fill several records, none over the limit, none cutting a
// pair, and read back in order they are the entries.
TEST(FastCgiEncoderTest, ParamsFillRecordsWithWholePairsWithinTheLimit) {
    std::vector<std::string> entries;
    for (int i = 0; i < 400; ++i) {
        entries.push_back("HTTP_X_" + std::to_string(i) + "=" + std::string(i * 7 % 1000, 'v'));
    }
    entries.push_back("HTTP_COOKIE=" + std::string(60000, 'c'));
    entries.push_back("LAST=1");
    std::string out;
    appendParams(out, 3, entries);
    std::vector<Record> records = recordsOf(out);
    ASSERT_GE(records.size(), 5u);
    EXPECT_TRUE(records.back().content.empty()) << "the empty record ends the parameters";
    FastCgiPairs pairs;
    for (const Record& r : records) {
        EXPECT_EQ(r.type, 4);
        EXPECT_EQ(r.requestId, 3);
        EXPECT_LE(r.content.size() + static_cast<std::size_t>(r.padding), 65535u);
        EXPECT_EQ((r.content.size() + static_cast<std::size_t>(r.padding)) % 8, 0u);
        EXPECT_TRUE(readNameValuePairs(r.content, &pairs)) << "a pair cut across records";
    }
    ASSERT_EQ(pairs.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(pairs[i].first + "=" + pairs[i].second, entries[i]);
    }
}

TEST(FastCgiEncoderTest, LongStreamsAndLongPairsAreSplitAtTheRecordLimit) {
    std::string body;
    for (std::size_t i = 0; i < 3 * kFastCgiRecordContentLimit + 5; ++i) {
        body += static_cast<char>('a' + i % 26);
    }
    std::string out;
    appendStream(out, FastCgiRecordType::Stdin, 1, body);
    std::vector<Record> records = recordsOf(out);
    ASSERT_EQ(records.size(), 4u);
    std::string joined;
    for (const Record& r : records) {
        EXPECT_EQ(r.type, 5);
        joined += r.content;
    }
    EXPECT_EQ(records[0].content.size(), kFastCgiRecordContentLimit);
    EXPECT_EQ(records[3].content.size(), 5u);
    EXPECT_EQ(joined, body);

    // One pair longer than a record: the stream goes on in the next record, as the protocol
    // allows.
    out.clear();
    appendParams(out, 1, {"BIG=" + std::string(70000, 'x')});
    records = recordsOf(out);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].content.size(), kFastCgiRecordContentLimit);
    FastCgiPairs pairs;
    ASSERT_TRUE(readNameValuePairs(records[0].content + records[1].content, &pairs));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].second.size(), 70000u);
}

TEST(FastCgiEncoderTest, NameValuePairsReadBackOrFailInsideTheirBytes) {
    struct Case {
        const char* name;
        std::string content;
        bool valid;
        std::size_t pairs;
    };
    const std::vector<Case> cases = {
        {"nothing", "", true, 0},
        {"two short pairs", "\1\1ab\2\0cd"s, true, 2},
        {"four-byte lengths", "\x80\0\0\1\x80\0\0\1xy"s, true, 1},
        {"a name past the end", "\5\0abc"s, false, 0},
        {"a value past the end", "\1\5ab"s, false, 0},
        {"a four-byte length cut short", "\x80\0\0"s, false, 0},
        {"a value length cut short", "\1\x80\0"s, false, 0},
        {"the largest length, nothing behind it",
         "\1\xff\xff\xff\xff"
         "a"s,
         false, 0},
        {"a good pair, then a bad one", "\1\1ab\3\3x"s, false, 1},
    };
    for (const Case& c : cases) {
        FastCgiPairs pairs;
        EXPECT_EQ(readNameValuePairs(c.content, &pairs), c.valid) << c.name;
        EXPECT_EQ(pairs.size(), c.pairs) << c.name;
    }
}

// The events as one text, adjacent pieces of one stream joined, so that any cut reads alike.
class EventText {
public:
    void add(const std::vector<FastCgiEvent>& events) {
        for (const FastCgiEvent& event : events) {
            char stream = event.kind == FastCgiEventKind::Stdout   ? 'o'
                          : event.kind == FastCgiEventKind::Stderr ? 'e'
                                                                   : 0;
            if (stream != 0) {
                if (stream == m_lastStream) {
                    m_text.pop_back();
                } else {
                    m_text += stream == 'o' ? "[out:" : "[err:";
                }
                m_text.append(event.bytes).append("]");
            } else if (event.kind == FastCgiEventKind::EndRequest) {
                m_text += "[end:" + std::to_string(event.appStatus) + "/" +
                          std::to_string(static_cast<int>(event.protocolStatus)) + "]";
            } else if (event.kind == FastCgiEventKind::GetValuesResult) {
                m_text += "[values:";
                for (const auto& [name, value] : event.values) {
                    m_text += name + "=" + value + ";";
                }
                m_text += "]";
            } else {
                m_text += "[unknown:" + std::to_string(event.unknownType) + "]";
            }
            m_lastStream = stream;
        }
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    char m_lastStream = 0;
};

std::string describe(const std::vector<FastCgiEvent>& events) {
    EventText text;
    text.add(events);
    return text.text();
}

struct Decoded {
    std::string events;
    FastCgiDecodeError error = FastCgiDecodeError::None;  // the feeds', then finish's
    bool ended = false;
};

// Feeds the bytes in pieces of the given sizes (the last one takes the rest).
Decoded decodeInPieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    FastCgiDecoder decoder(1);
    std::vector<FastCgiEvent> events;
    EventText text;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        std::size_t size = i < cuts.size() ? std::min(cuts[i], bytes.size()) : bytes.size();
        // A copy that dies with the feed: an event may point only into its own feed's bytes.
        std::string piece(bytes.substr(0, size));
        bytes.remove_prefix(size);
        events.clear();
        decoder.feed(piece, events);
        text.add(events);
    }
    return {text.text(), decoder.finish(), decoder.ended()};
}

TEST(FastCgiDecoderTest, AnswersDecodeAlikeInEveryCut) {
    const std::string answer = record(7, 1, "PHP Warning:  careful\n", 2) +
                               record(6, 1, "Status: 201 Created\r\n\r\nbody", 4) +
                               record(6, 1, "") + endRequest(1, 0, 0, "8\r\n");
    struct Case {
        const char* name;
        std::string bytes;
        std::string events;
        FastCgiDecodeError error;
        bool ended;
    };
    using E = FastCgiDecodeError;
    const std::vector<Case> cases = {
        {"php-cgi's answer: error output, output, an empty record, the end with stray reserved "
         "bytes",
         answer, "[err:PHP Warning:  careful\n][out:Status: 201 Created\r\n\r\nbody][end:0/0]",
         E::None, true},
        {"an application status and a protocol status", endRequest(1, 0x01020304, 2),
         "[end:16909060/2]", E::None, true},
        {"a management answer before the request's records",
         record(10, 0, "\x0f\1FCGI_MPXS_CONNS0\x0d\2FCGI_MAX_REQS10"s, 3) + record(6, 1, "x") +
             endRequest(1, 0, 0),
         "[values:FCGI_MPXS_CONNS=0;FCGI_MAX_REQS=10;][out:x][end:0/0]", E::None, true},
        {"an unknown type reported", record(11, 0, "\x2a\0\0\0\0\0\0\0"s), "[unknown:42]", E::None,
         false},
        {"a management record after the end is still read", endRequest(1, 0, 0) + record(10, 0, ""),
         "[end:0/0][values:]", E::None, true},
        {"version 2", record(6, 1, "ok") + "\2" + record(6, 1, "no").substr(1), "[out:ok]",
         E::BadVersion, false},
        {"output for another request", record(6, 2, "no"), "", E::OtherRequest, false},
        {"output with the management id", record(6, 0, "no"), "", E::OtherRequest, false},
        {"a management answer with a request id", record(10, 1, ""), "", E::OtherRequest, false},
        {"a record only a server sends", record(5, 1, "body"), "", E::UnexpectedType, false},
        {"a begin request sent back", record(1, 1, "\0\1\0\0\0\0\0\0"s), "", E::UnexpectedType,
         false},
        {"type 0", record(0, 1, ""), "", E::UnexpectedType, false},
        {"type 12", record(12, 1, ""), "", E::UnexpectedType, false},
        {"an end with seven bytes", record(3, 1, "\0\0\0\0\0\0\0"s), "", E::BadLength, false},
        {"an end with nine bytes", record(3, 1, std::string(9, '\0')), "", E::BadLength, false},
        {"an unknown-type answer with no body", record(11, 0, ""), "", E::BadLength, false},
        {"values whose name runs past the record", record(10, 0, "\x20\1abc"s) + record(6, 1, "x"),
         "", E::PairOverrun, false},
        {"values with a four-byte length past the record", record(10, 0, "\x80\0\x10\0\1abc"s), "",
         E::PairOverrun, false},
        {"output after the end", endRequest(1, 0, 0) + record(6, 1, "late"), "[end:0/0]",
         E::AfterEnd, true},
        {"a second end", endRequest(1, 0, 0) + endRequest(1, 0, 0), "[end:0/0]", E::AfterEnd, true},
        {"a record cut inside its content", header(6, 1, 100, 0) + std::string(50, 'z'),
         "[out:" + std::string(50, 'z') + "]", E::CutShort, false},
        {"a record cut inside its padding", header(6, 1, 2, 6) + "okPP", "[out:ok]", E::CutShort,
         false},
        {"a header cut short", answer.substr(0, 5), "", E::CutShort, false},
        {"an end cut short", endRequest(1, 0, 0).substr(0, 12), "", E::CutShort, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded whole = decodeInPieces(c.bytes, {});
        EXPECT_EQ(whole.events, c.events);
        EXPECT_EQ(whole.error, c.error);
        EXPECT_EQ(whole.ended, c.ended);
        std::vector<std::size_t> bytewise(c.bytes.size(), 1);
        Decoded single = decodeInPieces(c.bytes, bytewise);
        EXPECT_EQ(single.events, c.events) << "a byte at a time";
        EXPECT_EQ(single.error, c.error) << "a byte at a time";
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
            Decoded two = decodeInPieces(c.bytes, {cut});
            ASSERT_EQ(two.events, c.events) << "cut at " << cut;
            ASSERT_EQ(two.error, c.error) << "cut at " << cut;
        }
    }
}

TEST(FastCgiDecoderTest, AnErrorStaysAndKeepsTheEventsBeforeIt) {
    FastCgiDecoder decoder(1);
    std::vector<FastCgiEvent> events;
    const std::string bytes = record(6, 1, "kept") + record(6, 9, "refused");
    EXPECT_EQ(decoder.feed(bytes, events), FastCgiDecodeError::OtherRequest);
    EXPECT_EQ(describe(events), "[out:kept]");
    events.clear();
    EXPECT_EQ(decoder.feed(endRequest(1, 0, 0), events), FastCgiDecodeError::OtherRequest);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(decoder.ended());
    EXPECT_EQ(decoder.finish(), FastCgiDecodeError::OtherRequest);
}

TEST(FastCgiDecoderTest, StreamPiecesPointIntoTheBytesFedAndComeBeforeTheRecordEnds) {
    FastCgiDecoder decoder(1);
    std::vector<FastCgiEvent> events;
    std::string first = header(6, 1, 10, 6) + "hello";
    ASSERT_EQ(decoder.feed(first, events), FastCgiDecodeError::None);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, "hello");
    EXPECT_EQ(events[0].bytes.data(), first.data() + 8) << "a piece is not copied";
    EXPECT_FALSE(decoder.betweenRecords());
    events.clear();
    const std::string second = "world" + std::string(6, '\0');
    ASSERT_EQ(decoder.feed(second, events), FastCgiDecodeError::None);
    EXPECT_EQ(describe(events), "[out:world]");
    EXPECT_TRUE(decoder.betweenRecords());
}

}  // namespace
}  // namespace tolvex::core
