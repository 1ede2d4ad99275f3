#include "core/response_writer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/compression.h"
#include "core/http_date.h"
#include "core/outgoing_queue.h"
#include "core/server_settings.h"
#include "core/text_transforms.h"
#include "core/version.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/text_encoding.h"

namespace tolvex::core {

namespace {

constexpr std::string_view kServerLine = "Server: " TOLVEX_SERVER_NAME "\r\n";

// The last line of every answer's head and the empty line after it.
std::string_view connectionLines(const ClientConnection& connection) {
    return keepsOpen(connection) ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
}

// Sends a whole answer's bytes, or queues what the socket does not take now.
void sendText(ClientConnection& connection, std::string_view bytes) {
    sendOrQueue(connection, bytes);
}

// Bodies up to this size are read and sent together with their head.
constexpr std::int64_t kSmallBody = 64 * 1024;

// Appends up to length bytes of the file from offset; fewer when the file was shortened.
void appendFileBytes(const platform::ReadFile& file, std::int64_t offset, std::int64_t length,
                     std::string& out) {
    std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(length));
    std::int64_t got = 0;
    while (got < length) {
        std::int64_t count = file.readAt(offset + got, out.data() + base + got,
                                         static_cast<std::size_t>(length - got));
        if (count <= 0) {
            break;
        }
        got += count;
    }
    out.resize(base + static_cast<std::size_t>(got));
}

std::string statusHead(std::string_view status) {
    std::string head = "HTTP/1.1 ";
    head.append(status).append("\r\n").append(kServerLine);
    return head;
}

// A strong validator of one version of a file: its size and its modification time to the
// nanosecond, so that a file rewritten within the same second at the same size still differs
// as far as the system's clock tells them apart.
std::string entityTag(const platform::ReadFile& file) {
    auto appendHex = [](std::string& out, std::uint64_t value) {
        char digits[16];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count > 0) {
            out.push_back(digits[--count]);
        }
    };
    std::string tag = "\"";
    appendHex(tag, static_cast<std::uint64_t>(file.size()));
    tag.push_back('-');
    appendHex(tag, static_cast<std::uint64_t>(file.modifiedNanoseconds()));
    tag.push_back('"');
    return tag;
}

std::int64_t floorSeconds(std::int64_t nanoseconds) {
    return nanoseconds >= 0 ? nanoseconds / 1000000000 : -((-nanoseconds + 999999999) / 1000000000);
}

std::int64_t nowSeconds() {
    return floorSeconds(platform::fileClockNanoseconds());
}

// The Date line of an answer sent now. Made once a second on each thread: every file answer
// carries one, and the calendar arithmetic would otherwise run for each.
const std::string& dateLineNow() {
    thread_local std::int64_t madeFor = INT64_MIN;
    thread_local std::string line;
    const std::int64_t now = nowSeconds();
    if (now != madeFor) {
        line = "Date: " + httpDate(now) + "\r\n";
        madeFor = now;
    }
    return line;
}

// True when an If-None-Match list ("*", or tags separated by commas) names the file's tag.
// The comparison is the weak one HTTP prescribes here: a "W/" prefix is ignored.
bool noneMatchHolds(std::string_view list, std::string_view tag) {
    return anyListItem(list, [&](std::string_view item) {
        if (item == "*") {
            return true;
        }
        if (item.substr(0, 2) == "W/") {
            item.remove_prefix(2);
        }
        return item == tag;
    });
}

// Whether the client's copy is the current file: If-None-Match decides when it is there, else
// If-Modified-Since (a date in the future, or one that is not a date, is not a condition).
bool clientCopyIsCurrent(const ClientConnection& connection, std::string_view tag,
                         std::int64_t modifiedSeconds) {
    if (!connection.ifNoneMatch.empty()) {
        return noneMatchHolds(connection.ifNoneMatch, tag);
    }
    std::int64_t since = 0;
    return !connection.ifModifiedSince.empty() &&
           parseHttpDate(trimBlanks(connection.ifModifiedSince), &since) && since <= nowSeconds() &&
           modifiedSeconds <= since;
}

// Whether a range may be served under If-Range: only when its validator is the file's own
// (its strong tag exactly, or the very date of its last change); a stale one gets the whole
// file.
bool rangeConditionHolds(const ClientConnection& connection, std::string_view tag,
                         std::int64_t modifiedSeconds) {
    std::string_view condition = trimBlanks(connection.ifRange);
    if (condition.empty()) {
        return true;
    }
    if (condition.front() == '"') {
        return condition == tag;
    }
    std::int64_t date = 0;
    return parseHttpDate(condition, &date) && date == modifiedSeconds;
}

constexpr std::string_view kRelabelledTextExtensions[] = {".txt", ".css", ".js",  ".json",
                                                          ".csv", ".md",  ".xml", ".svg"};

// Whether a text file's bytes, read whole, are UTF-8 that plain ASCII is not: only then does
// the label change how a browser shows them. The bytes read are left in *bytes, so that a small
// answer sends them instead of reading the file a second time.
bool isUtf8Text(std::string_view path, const platform::ReadFile& file, std::string* bytes) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || file.size() > kCharsetExamined) {
        return false;
    }
    std::string_view extension = path.substr(dot);
    if (std::none_of(
            std::begin(kRelabelledTextExtensions), std::end(kRelabelledTextExtensions),
            [&](std::string_view each) { return equalsIgnoringAsciiCase(each, extension); })) {
        return false;
    }
    appendFileBytes(file, 0, file.size(), *bytes);
    return std::any_of(bytes->begin(), bytes->end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) &&
           platform::isValidUtf8(*bytes);
}

// "bytes=3-1" names no byte at all: the protocol has it refused, with the size the client may
// ask within.
std::string unsatisfiableRangeAnswer(const ClientConnection& connection, std::int64_t size) {
    std::string answer = statusHead("416 Range Not Satisfiable");
    answer.append(dateLineNow());
    answer.append("Content-Range: bytes */").append(std::to_string(size)).append("\r\n");
    answer.append("Content-Length: 0\r\n").append(connectionLines(connection));
    return answer;
}

// Removes a run's output when sendFile is done with it, unless its range went to the queue,
// which then removes it once sent. Made before the file is opened, so that it acts once the
// file is closed again (Windows removes no open file).
struct RunOutputRemoval {
    std::string path;
    ~RunOutputRemoval() {
        if (!path.empty()) {
            platform::deleteFile(path);
        }
    }
};

// Compressed bodies of the files asked for again. A few MiB: some hundred scripts and style
// sheets of a site, while the program keeps within its small memory after a workload.
CompressedBodyCache& compressedBodies() {
    static CompressedBodyCache cache(std::size_t{4} << 20, 256);
    return cache;
}

// The coding a stored file's whole answer goes in: never for a range (its bytes are the
// identity's), never for a type that compression does not shrink or a size outside its bounds.
ContentCoding codingFor(const ClientConnection& connection, bool compressible) {
    if (!compressible || connection.rangeStart >= 0 || connection.suffixLength > 0 ||
        !connection.head) {
        return ContentCoding::Identity;
    }
    const std::string* accepted = fieldValue(connection.head->fields, "Accept-Encoding");
    return accepted == nullptr ? ContentCoding::Identity : chooseContentCoding(*accepted);
}

// The file's whole body in the coding, from the cache or compressed now (and kept); null when it
// could not be read whole or compressed, and the identity goes out instead. wholeText holds the
// file when the charset check read it.
std::shared_ptr<const std::string> compressedBody(std::string_view path,
                                                  const platform::ReadFile& file,
                                                  std::string_view identityTag,
                                                  ContentCoding coding,
                                                  const std::string& wholeText) {
    CompressedBodyCache& cache = compressedBodies();
    if (auto kept = cache.find(path, identityTag, coding)) {
        return kept;
    }
    std::string readNow;
    if (static_cast<std::int64_t>(wholeText.size()) != file.size()) {
        appendFileBytes(file, 0, file.size(), readNow);
        if (static_cast<std::int64_t>(readNow.size()) != file.size()) {
            return nullptr;  // shortened meanwhile: the identity answer cuts it as it stands
        }
    }
    std::optional<std::string> body = compressBody(readNow.empty() ? wholeText : readNow, coding);
    if (!body) {
        return nullptr;
    }
    auto shared = std::make_shared<const std::string>(std::move(*body));
    cache.store(path, identityTag, coding, shared);
    return shared;
}

// What a file's answer says of it, settled before any line is written.
struct FileFacts {
    std::int64_t size = 0;
    // A run's output is written afresh for each request: a validator of it would describe
    // nothing the client could ask for again, and no part of it can be asked for.
    bool stored = false;
    std::string tag;  // the identity's entity tag, of a stored file only
    std::int64_t modifiedSeconds = 0;
    std::string_view type;  // empty when the extension is not in the content-type table
    // Whether the answer depends on Accept-Encoding: a cache must keep one copy per coding.
    bool compressible = false;
    ContentCoding coding = ContentCoding::Identity;
    // The tag of the coding the body goes in: the client's copy is held against it.
    std::string sentTag;
};

FileFacts examineFile(const ClientConnection& connection, std::string_view path,
                      const platform::ReadFile& file, FileOrigin origin) {
    FileFacts facts;
    facts.size = file.size();
    facts.stored = origin == FileOrigin::Stored;
    facts.tag = facts.stored ? entityTag(file) : std::string();
    facts.modifiedSeconds = floorSeconds(file.modifiedNanoseconds());
    facts.type = contentTypeFor(path);
    facts.compressible = facts.stored && worthCompressing(facts.type, facts.size);
    facts.coding = codingFor(connection, facts.compressible);
    facts.sentTag = encodedEntityTag(facts.tag, facts.coding);
    return facts;
}

void appendValidators(std::string& head, const FileFacts& facts) {
    if (facts.stored) {
        head.append("Last-Modified: ").append(httpDate(facts.modifiedSeconds)).append("\r\n");
        head.append("ETag: ").append(facts.sentTag).append("\r\n");
        // Said on every stored file, so that a player or a download manager knows at once that
        // it may ask for parts; a run's output says what its own head says.
        head.append("Accept-Ranges: bytes\r\n");
    }
    if (facts.compressible) {
        head.append("Vary: Accept-Encoding\r\n");
    }
}

void sendNotModified(ClientConnection& connection, const FileFacts& facts) {
    std::string answer = statusHead("304 Not Modified");
    answer.append(dateLineNow());
    appendValidators(answer, facts);
    answer.append(connectionLines(connection));
    sendText(connection, answer);
}

// The bytes of the file an answer sends: all of them, or the range asked for.
struct SentBytes {
    bool partial = false;
    std::int64_t start = 0;
    std::int64_t last = -1;
    std::int64_t length = 0;
};

// The bytes the request's range asks for; nothing when the range cannot be satisfied.
std::optional<SentBytes> bytesAskedFor(const ClientConnection& connection, const FileFacts& facts) {
    const std::int64_t size = facts.size;
    std::int64_t start = connection.rangeStart;
    if (connection.suffixLength > 0) {
        start = std::max<std::int64_t>(0, size - connection.suffixLength);
    }
    if (facts.stored && !rangeConditionHolds(connection, facts.tag, facts.modifiedSeconds)) {
        start = -1;
    }
    if (start >= 0 && connection.rangeEnd >= 0 && connection.rangeEnd < start) {
        return std::nullopt;
    }
    SentBytes bytes;
    bytes.partial = start >= 0 && start < size;
    bytes.start = bytes.partial ? start : 0;
    // A range's end is cut to the last byte; a suffix range and "A-" run to it.
    bytes.last = bytes.partial && connection.rangeEnd >= 0 ? std::min(connection.rangeEnd, size - 1)
                                                           : size - 1;
    bytes.length = bytes.partial ? bytes.last - bytes.start + 1 : size;
    return bytes;
}

// The head's lines up to Content-Length, with room reserved for a body of reserveBody bytes.
std::string fileHead(const FileFacts& facts, const SentBytes& bytes, bool utf8,
                     std::int64_t bodyLength, std::int64_t reserveBody) {
    // The head's lines take some 300 bytes: one allocation holds them and a small body.
    std::string head;
    head.reserve(512 + static_cast<std::size_t>(reserveBody));
    head.append("HTTP/1.1 ")
        .append(bytes.partial ? "206 Partial content" : "200 OK")
        .append("\r\n");
    head.append(kServerLine);
    head.append(dateLineNow());
    if (!facts.type.empty()) {
        head.append("Content-Type: ")
            .append(facts.type)
            .append(utf8 ? "; charset=utf-8\r\n" : "\r\n");
    }
    appendValidators(head, facts);
    if (facts.coding != ContentCoding::Identity) {
        head.append("Content-Encoding: ").append(codingToken(facts.coding)).append("\r\n");
    }
    if (bytes.partial) {
        head.append("Content-Range: bytes ")
            .append(std::to_string(bytes.start))
            .append("-")
            .append(std::to_string(bytes.last))
            .append("/")
            .append(std::to_string(facts.size))
            .append("\r\n");
    }
    head.append("Content-Length: ").append(std::to_string(bodyLength)).append("\r\n");
    return head;
}

// Head and body in one send: one system call and one packet instead of two. The body is read in
// place; the Connection line, which depends on whether it came whole, goes in before it
// afterwards.
void sendWithSmallBody(ClientConnection& connection, std::string head,
                       const platform::ReadFile& file, const SentBytes& bytes,
                       const std::string* encoded, const std::string& wholeText,
                       std::int64_t bodyLength) {
    const std::size_t headEnd = head.size();
    if (encoded != nullptr) {
        head.append(*encoded);
    } else if (isRunning() && static_cast<std::int64_t>(wholeText.size()) == file.size() &&
               file.size() > 0) {
        head.append(wholeText, static_cast<std::size_t>(bytes.start),
                    static_cast<std::size_t>(bytes.length));
    } else if (isRunning()) {
        appendFileBytes(file, bytes.start, bytes.length, head);
    }
    // A body cut short (a stop, a file shortened meanwhile) ends where the close ends it.
    if (static_cast<std::int64_t>(head.size() - headEnd) != bodyLength) {
        connection.keepOpen = false;
    }
    head.insert(headEnd, connectionLines(connection));
    sendText(connection, head);
}

}  // namespace

void sendFile(ClientConnection& connection, std::string_view path, FileOrigin origin) {
    RunOutputRemoval removal{origin == FileOrigin::RunOutput ? std::string(path) : std::string()};
    platform::ReadFile file = platform::ReadFile::open(path);
    if (!file.isOpen()) {
        connection.keepOpen = false;  // no answer: the close is all the client gets
        return;
    }
    FileFacts facts = examineFile(connection, path, file, origin);
    if (facts.stored && connection.method != RequestMethod::Post &&
        clientCopyIsCurrent(connection, facts.sentTag, facts.modifiedSeconds)) {
        sendNotModified(connection, facts);
        return;
    }
    const std::optional<SentBytes> bytes = bytesAskedFor(connection, facts);
    if (!bytes) {
        sendText(connection, unsatisfiableRangeAnswer(connection, facts.size));
        return;
    }

    std::string wholeText;  // the whole file when the charset check read it
    const bool utf8 = facts.stored && !facts.type.empty() && isUtf8Text(path, file, &wholeText);
    std::shared_ptr<const std::string> encoded;
    if (facts.coding != ContentCoding::Identity) {
        encoded = compressedBody(path, file, facts.tag, facts.coding, wholeText);
        if (!encoded) {
            facts.coding = ContentCoding::Identity;  // the identity's bytes under its tag
            facts.sentTag = facts.tag;
        }
    }
    const std::int64_t bodyLength =
        encoded ? static_cast<std::int64_t>(encoded->size()) : bytes->length;
    const bool bodyWithHead = connection.method != RequestMethod::Head && bodyLength <= kSmallBody;
    std::string head = fileHead(facts, *bytes, utf8, bodyLength, bodyWithHead ? bodyLength : 0);
    if (bodyWithHead) {
        sendWithSmallBody(connection, std::move(head), file, *bytes, encoded.get(), wholeText,
                          bodyLength);
        return;
    }
    head.append(connectionLines(connection));
    if (!sendOrQueue(connection, head) || connection.method == RequestMethod::Head) {
        return;
    }
    if (encoded) {
        sendOrQueue(connection, *encoded);
        return;
    }
    // Nothing follows the body: a byte after it would lie outside every message, and a client
    // reading the next answer on the same connection would take it as that answer's start.
    // The file stays open in the queue until its range is out; a run's output goes with it.
    sendOrQueueFile(connection, std::move(file), bytes->start, bytes->length,
                    std::exchange(removal.path, {}));
}

void sendStatusPage(ClientConnection& connection, std::string_view status, std::string_view html,
                    std::string_view contentType, std::string_view extraHeadLines) {
    std::string answer = statusHead(status);
    answer.append("Content-Type: ").append(contentType).append("\r\n").append(extraHeadLines);
    answer.append("Content-Length: ").append(std::to_string(html.size())).append("\r\n");
    answer.append(connectionLines(connection));
    if (connection.method != RequestMethod::Head) {
        answer.append(html);
    }
    sendText(connection, answer);
}

void sendErrorPage(ClientConnection& connection, std::string_view status, std::string_view sentence,
                   std::string_view contentType, std::string_view extraHeadLines) {
    std::string_view reason = status.substr(std::min(status.find(' ') + 1, status.size()));
    std::string html = "<html><head><title>";
    html.append(status).append("</title></head><body><h1>").append(reason).append("</h1><p>");
    html.append(sentence).append("</p> <hr>").append(kPageFooter).append("\r\n");
    sendStatusPage(connection, status, html, contentType, extraHeadLines);
}

void sendRedirect(ClientConnection& connection, std::string_view location,
                  std::string_view status) {
    // "//host/..." would send the browser to another host: the location keeps one "/" only.
    std::size_t slashes = location.find_first_not_of('/');
    location.remove_prefix(slashes == std::string_view::npos ? location.size() : slashes);
    std::string answer = statusHead(status);
    answer.append("Location: /").append(location).append("\r\n");
    answer.append("Content-Length: 0\r\n").append(connectionLines(connection));
    sendText(connection, answer);
}

void sendBareStatus(ClientConnection& connection, std::string_view status,
                    std::string_view fields) {
    std::string answer = statusHead(status);
    answer.append(fields);
    if (!status.starts_with("204")) {
        answer.append("Content-Length: 0\r\n");
    }
    answer.append(connectionLines(connection));
    sendText(connection, answer);
}

}  // namespace tolvex::core
