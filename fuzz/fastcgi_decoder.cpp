// Fuzzes the FastCGI decoder with what an application might send, and the encoder with what a
// request might carry. The input's first byte picks how the rest is cut into feeds; the rest is
// the application's bytes, and also the payload of the records encoded and read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/fastcgi.h"
#include "fuzz_check.h"

namespace {

using namespace tolvex::core;

// What a decoding found, the stream pieces joined, so that two cuts can be compared.
struct Decoding {
    std::string output;
    std::string errorOutput;
    std::string others;  // the other events, one line each
    FastCgiDecodeError error = FastCgiDecodeError::None;
    bool ended = false;
    bool betweenRecords = true;

    bool operator==(const Decoding&) const = default;
};

std::string describe(const FastCgiEvent& event) {
    std::string line = std::to_string(static_cast<int>(event.kind)) + ":" +
                       std::to_string(event.appStatus) + ":" +
                       std::to_string(static_cast<int>(event.protocolStatus)) + ":" +
                       std::to_string(event.unknownType);
    for (const auto& [name, value] : event.values) {
        line += ":" + std::to_string(name.size()) + "=" + name + std::to_string(value.size()) +
                "=" + value;
    }
    return line + "\n";
}

// Feeds bytes in pieces whose sizes follow from pattern (0: whole), checking on the way that
// every stream piece lies inside its own feed and that an error stays.
Decoding decode(std::string_view bytes, unsigned pattern) {
    FastCgiDecoder decoder(1);
    Decoding found;
    std::vector<FastCgiEvent> events;
    for (std::size_t feeds = 0; !bytes.empty(); ++feeds) {
        std::size_t size = bytes.size();
        if (pattern != 0) {
            size = std::min(size, std::size_t{1} + (pattern * (feeds + 3)) % 23);
        }
        std::string piece(bytes.substr(0, size));  // dies with the feed
        bytes.remove_prefix(size);
        events.clear();
        FastCgiDecodeError before = found.error;
        found.error = decoder.feed(piece, events);
        if (before != FastCgiDecodeError::None) {
            TOLVEX_FUZZ_CHECK(found.error == before && events.empty());
        }
        for (const FastCgiEvent& event : events) {
            if (event.kind == FastCgiEventKind::Stdout || event.kind == FastCgiEventKind::Stderr) {
                TOLVEX_FUZZ_CHECK(!event.bytes.empty());
                TOLVEX_FUZZ_CHECK(event.bytes.data() >= piece.data() &&
                                  event.bytes.data() + event.bytes.size() <=
                                      piece.data() + piece.size());
                (event.kind == FastCgiEventKind::Stdout ? found.output : found.errorOutput)
                    .append(event.bytes);
            } else {
                found.others += describe(event);
            }
        }
    }
    FastCgiDecodeError atEnd = decoder.finish();
    TOLVEX_FUZZ_CHECK(found.error == FastCgiDecodeError::None || atEnd == found.error);
    TOLVEX_FUZZ_CHECK((atEnd == FastCgiDecodeError::CutShort) ==
                      (found.error == FastCgiDecodeError::None && !decoder.betweenRecords()));
    found.error = atEnd;
    found.ended = decoder.ended();
    found.betweenRecords = decoder.betweenRecords();
    return found;
}

// The records of bytes the encoder wrote, each checked for the limits a server's records keep.
std::vector<std::pair<int, std::string>> encodedRecords(std::string_view bytes) {
    std::vector<std::pair<int, std::string>> records;
    while (!bytes.empty()) {
        TOLVEX_FUZZ_CHECK(bytes.size() >= kFastCgiHeaderSize);
        auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        std::size_t length = static_cast<std::size_t>(at(4) << 8 | at(5));
        std::size_t padding = at(6);
        TOLVEX_FUZZ_CHECK(at(0) == kFastCgiVersion && at(7) == 0);
        TOLVEX_FUZZ_CHECK(length <= kFastCgiRecordContentLimit && (length + padding) % 8 == 0 &&
                          padding < 8);
        TOLVEX_FUZZ_CHECK(bytes.size() >= kFastCgiHeaderSize + length + padding);
        records.emplace_back(at(1), std::string(bytes.substr(kFastCgiHeaderSize, length)));
        bytes.remove_prefix(kFastCgiHeaderSize + length + padding);
    }
    return records;
}

// The payload as a page's output and error output, encoded and decoded again in a cut.
void checkStreamsRoundTrip(std::string_view payload, unsigned pattern) {
    std::string answer;
    std::string_view errorPart = payload.substr(0, payload.size() / 3);
    if (!errorPart.empty()) {
        appendStream(answer, FastCgiRecordType::Stderr, 1, errorPart);
    }
    appendStream(answer, FastCgiRecordType::Stdout, 1, payload);
    const char end[8] = {0, 0, 0, 7, 0, 0, 0, 0};
    appendFastCgiRecord(answer, FastCgiRecordType::EndRequest, 1, std::string_view(end, 8));
    Decoding found = decode(answer, pattern);
    TOLVEX_FUZZ_CHECK(found.error == FastCgiDecodeError::None && found.ended);
    TOLVEX_FUZZ_CHECK(found.output == payload && found.errorOutput == errorPart);
    FastCgiEvent expectedEnd;
    expectedEnd.kind = FastCgiEventKind::EndRequest;
    expectedEnd.appStatus = 7;
    TOLVEX_FUZZ_CHECK(found.others == describe(expectedEnd));
}

// The payload's lines as "NAME=value" entries: the records hold whole pairs, and read back
// they are the entries.
void checkParamsRoundTrip(std::string_view payload) {
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < payload.size();) {
        std::size_t end = std::min(payload.find('\n', at), payload.size());
        entries.emplace_back(payload.substr(at, end - at));
        at = end + 1;
    }
    std::string out;
    appendParams(out, 1, entries);
    std::vector<std::pair<int, std::string>> records = encodedRecords(out);
    TOLVEX_FUZZ_CHECK(!records.empty() && records.back().second.empty());
    // Only a pair longer than a record may continue in the next one.
    bool pairsFitARecord = std::all_of(entries.begin(), entries.end(), [](const std::string& e) {
        return e.size() + 8 <= kFastCgiRecordContentLimit;
    });
    FastCgiPairs pairs;
    std::string joined;
    for (const auto& [type, content] : records) {
        TOLVEX_FUZZ_CHECK(type == static_cast<int>(FastCgiRecordType::Params));
        FastCgiPairs own;
        TOLVEX_FUZZ_CHECK(readNameValuePairs(content, &own) || !pairsFitARecord);
        joined += content;
    }
    TOLVEX_FUZZ_CHECK(readNameValuePairs(joined, &pairs));
    TOLVEX_FUZZ_CHECK(pairs.size() == entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::size_t equals = std::min(entries[i].find('='), entries[i].size());
        TOLVEX_FUZZ_CHECK(pairs[i].first == entries[i].substr(0, equals));
        TOLVEX_FUZZ_CHECK(pairs[i].second ==
                          entries[i].substr(std::min(equals + 1, entries[i].size())));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    unsigned pattern = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    Decoding whole = decode(bytes, 0);
    Decoding cut = decode(bytes, pattern | 1);
    TOLVEX_FUZZ_CHECK(whole == cut);
    TOLVEX_FUZZ_CHECK(whole.output.size() + whole.errorOutput.size() <= bytes.size());
    if (whole.error == FastCgiDecodeError::None) {
        TOLVEX_FUZZ_CHECK(whole.betweenRecords);
    }

    checkStreamsRoundTrip(bytes, pattern | 1);
    checkParamsRoundTrip(bytes);
    return 0;
}
