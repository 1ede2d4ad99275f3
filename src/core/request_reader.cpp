// The request reader and the framing of a connection's requests: what arrives goes into the
// inbox, the head at its front is parsed once its end has come, its body is read whole by the
// body reader (body_reader.cpp), and the request is taken from the inbox and read into the
// connection's fields for the dispatcher (connection.cpp).
#include <algorithm>
#include <array>
#include <limits>

#include "core/body_reader.h"
#include "core/client_transport.h"
#include "core/connection.h"
#include "core/request_head.h"
#include "core/server_settings.h"
#include "core/text_transforms.h"

namespace tolvex::core {

namespace {

constexpr std::size_t kLocalPathCapacity = 1023;
// A target's query is within the target's capacity; a POST's body joined to it stops there too.
constexpr std::size_t kQueryCapacity = kRequestTargetCapacity;
constexpr std::size_t kMethodNameCapacity = 32;

// ---------------------------------------------------------------------------------------------
// The request's fields

// Reads decimal digits as far as they go, saturating instead of overflowing (a Range value of
// forty digits must not wrap into a small or negative offset).
std::int64_t readDigits(std::string_view text, std::size_t* position) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    while (*position < text.size() && text[*position] >= '0' && text[*position] <= '9') {
        int digit = text[*position] - '0';
        value = value > (max - digit) / 10 ? max : value * 10 + digit;
        ++*position;
    }
    return value;
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The Range value after "bytes=": its start read as atoi reads a number (blanks, a sign,
// digits; no digits give 0), except that "-N" with N > 0 asks for the last N bytes; an end
// after "A-" is kept, even one before the start (which names no byte: the response writer
// refuses it). Only the first range of a list counts.
void readRange(std::string_view value, ClientConnection& connection) {
    std::size_t at = 0;
    while (at < value.size() && isAsciiSpace(value[at])) {
        ++at;
    }
    bool negative = false;
    if (at < value.size() && (value[at] == '-' || value[at] == '+')) {
        negative = value[at] == '-';
        ++at;
    }
    std::int64_t number = readDigits(value, &at);
    if (negative && number > 0) {
        connection.suffixLength = number;
        connection.rangeStart = -1;
        return;
    }
    connection.rangeStart = number;
    if (at + 1 < value.size() && value[at] == '-' && value[at + 1] >= '0' && value[at + 1] <= '9') {
        ++at;
        connection.rangeEnd = readDigits(value, &at);
    }
}

// The range and the conditions, from the head's fields.
void readRangeAndConditions(ClientConnection& connection, const HeaderFields& fields) {
    if (const std::string* range = fieldValue(fields, "Range");
        range != nullptr && startsWithIgnoringCase(*range, "bytes=")) {
        readRange(std::string_view(*range).substr(6), connection);
    }
    if (const std::string* value = fieldValue(fields, "If-None-Match")) {
        connection.ifNoneMatch = *value;
    }
    if (const std::string* value = fieldValue(fields, "If-Modified-Since")) {
        connection.ifModifiedSince = *value;
    }
    if (const std::string* value = fieldValue(fields, "If-Range")) {
        connection.ifRange = *value;
    }
}

// The request's first word, made printable, for the log line of a method we do not serve.
std::string methodNameOf(std::string_view text) {
    std::string name(text.substr(0, std::min(text.find(' '), kMethodNameCapacity)));
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) {
            c = '?';
        }
    }
    return name;
}

RequestMethod methodOf(std::string_view method) {
    if (method == "POST") {
        return RequestMethod::Post;
    }
    if (method == "GET") {
        return RequestMethod::Get;
    }
    if (method == "HEAD") {
        return RequestMethod::Head;
    }
    return isFieldName(method) ? RequestMethod::Other : RequestMethod::NotToken;
}

// The method, the version, the URL path and the query, from the request line alone: "POST /" in
// a Referer, or " HTTP" in a later line, must not count. TargetTooLong for a target over its
// capacity (up to " HTTP", or to the end of a text the line has not ended within), Overflow
// for one without " HTTP" after it.
ReadResult readRequestLine(ClientConnection& connection, std::string_view text) {
    const bool lineEnded = text.find('\n') != std::string_view::npos;
    std::string_view requestLine = text.substr(0, text.find('\n'));
    connection.methodName = methodNameOf(requestLine);
    std::size_t space = requestLine.find(' ');
    connection.method = methodOf(requestLine.substr(0, space));

    // Looked for past the target's first character: an absolute-form target may begin with
    // "HTTP://".
    std::size_t end =
        space == std::string_view::npos ? space : requestLine.find(" HTTP", space + 1);
    std::size_t targetEnd = end == std::string_view::npos && !lineEnded ? requestLine.size() : end;
    if (space != std::string_view::npos && targetEnd != std::string_view::npos &&
        targetEnd - space - 1 > kRequestTargetCapacity) {
        return ReadResult::TargetTooLong;
    }
    if (end == std::string_view::npos) {
        return ReadResult::Overflow;
    }
    std::string_view version = requestLine.substr(end + 1);
    if (!version.empty() && version.back() == '\r') {
        version.remove_suffix(1);
    }
    connection.httpVersion = version;
    // An absolute-form target ("http://host/a.txt") names the same as its path does.
    const std::string target = originFormTarget(requestLine.substr(space + 1, end - space - 1));
    // The query is split off at the first "?" as sent, before decoding, so that an escaped
    // "%3F" stays in the path: a listed name holding "?" must link to itself.
    std::string_view targetText = target;
    std::size_t question = targetText.find('?');
    connection.urlPath = decodePercentEscapes(targetText.substr(0, question));
    if (connection.urlPath.empty()) {
        connection.urlPath = "/";
    }
    if (question != std::string_view::npos) {
        connection.queryString = decodePercentEscapes(targetText.substr(question));
        if (connection.queryString.size() > kQueryCapacity) {
            connection.queryString.resize(kQueryCapacity);
        }
    }
    return ReadResult::Request;
}

// A POST's body, from the text's last line on, joins the query.
void appendPostBody(ClientConnection& connection, std::string_view text) {
    std::size_t lastLineEnd = text.rfind('\n');
    std::string_view body =
        lastLineEnd == std::string_view::npos ? std::string_view() : text.substr(lastLineEnd + 1);
    // A body of one character, or none, is not appended (its second character is the end).
    if (body.size() >= 2 && body[1] >= 32 && body[1] <= 126) {
        std::string& query = connection.queryString;
        query += query.empty() ? "?" : "&";
        query.append(body);
        if (query.size() > kQueryCapacity) {
            query.resize(kQueryCapacity);
        }
    }
}

// parseRequest with the header fields of the text given.
ReadResult readRequestFields(ClientConnection& connection, std::string_view text,
                             const HeaderFields& fields) {
    if (ReadResult line = readRequestLine(connection, text); line != ReadResult::Request) {
        return line;
    }
    readRangeAndConditions(connection, fields);
    const std::string& root = connection.settings->rootFolder;
    const std::string& path = connection.urlPath;
    bool rooted = path.front() == '/' || path.front() == '\\';
    connection.requestPath = root + (rooted ? "" : "\\") + path;
    if (connection.requestPath.size() > kLocalPathCapacity) {
        connection.requestPath.resize(kLocalPathCapacity);
    }
    if (connection.method == RequestMethod::Post) {
        appendPostBody(connection, text);
    }
    return ReadResult::Request;
}

// ---------------------------------------------------------------------------------------------
// Framing

// Parses the head at the front of the inbox once its end is there.
void parseArrivingHead(ClientConnection& connection) {
    if (connection.arrivingHead) {
        return;
    }
    const std::size_t end = requestHeadEnd(connection.inbox);
    if (end != std::string_view::npos) {
        parseRequestHead(connection.inbox, end, &connection.arrivingHead.emplace());
    }
}

// Receives into the inbox until the head at its front has ended, kRequestCapacity bytes at a
// time and kRequestHeadCapacity in all, without waiting: what came after the end in the same
// receive stays in the inbox for the body reader.
void receiveHead(ClientConnection& connection) {
    std::string& inbox = connection.inbox;
    std::array<char, kRequestCapacity> chunk;
    while (!connection.arrivingHead && !connection.peerClosed &&
           inbox.size() < kRequestHeadCapacity) {
        std::size_t wanted = std::min(chunk.size(), kRequestHeadCapacity - inbox.size());
        std::int64_t count = receiveFromClient(connection, chunk.data(), wanted);
        if (count == platform::kWouldBlock) {
            return;
        }
        if (count <= 0) {
            connection.peerClosed = true;
            return;
        }
        inbox.append(chunk.data(), static_cast<std::size_t>(count));
        parseArrivingHead(connection);
    }
}

// What the inbox and the body reader hold tell of the request at the front.
Arrival arrivalOf(const ClientConnection& connection) {
    const std::string& inbox = connection.inbox;
    if (inbox.empty()) {
        return connection.peerClosed ? Arrival::NothingSent : Arrival::Incomplete;
    }
    if (!connection.arrivingHead) {
        // A head that will not end: it is answered as far as it came.
        bool over = connection.peerClosed || inbox.size() >= kRequestHeadCapacity;
        return over ? Arrival::Complete : Arrival::Incomplete;
    }
    switch (connection.arrivingBody.state) {
        case BodyState::Coming:
            return connection.arrivingBody.tooSlow ? Arrival::TooSlow : Arrival::Incomplete;
        case BodyState::CutShort:
            return Arrival::NothingSent;  // a request never sent whole is none to answer
        default:
            return Arrival::Complete;
    }
}

// The text the reader reads a request from: its head and, as far as it fits in
// kRequestCapacity, the start of its body.
void appendBodyStart(ClientConnection& connection) {
    std::string& text = connection.receivedText;
    const BodyStore& content = connection.body.content;
    std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(
        content.size(), static_cast<std::int64_t>(kRequestCapacity - text.size())));
    std::size_t base = text.size();
    text.resize(base + wanted);
    std::int64_t got = 0;
    while (got < static_cast<std::int64_t>(wanted)) {
        std::int64_t count = content.readAt(got, text.data() + base + got, wanted - got);
        if (count <= 0) {
            break;
        }
        got += count;
    }
    text.resize(base + static_cast<std::size_t>(got));
}

// Whether a Connection field holds the option, ignoring case.
bool connectionOptionGiven(const HeaderFields& fields, std::string_view option) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& field) {
        return equalsIgnoringAsciiCase(field.first, "Connection") &&
               anyListItem(field.second, [&](std::string_view item) {
                   return equalsIgnoringAsciiCase(item, option);
               });
    });
}

// Whether the client asks for the connection to stay open: HTTP/1.1 unless it says "close",
// HTTP/1.0 when it says "keep-alive".
bool keepAliveAsked(const ClientConnection& connection, const HeaderFields& fields) {
    if (connection.httpVersion == "HTTP/1.1") {
        return !connectionOptionGiven(fields, "close");
    }
    return connection.httpVersion == "HTTP/1.0" && connectionOptionGiven(fields, "keep-alive");
}

void clearRequestFields(ClientConnection& connection) {
    connection.requestPath.clear();
    connection.queryString.clear();
    connection.urlPath.clear();
    connection.workingPath.clear();
    connection.httpVersion.clear();
    connection.rangeStart = -1;
    connection.rangeEnd = -1;
    connection.suffixLength = -1;
    connection.ifNoneMatch.clear();
    connection.ifModifiedSince.clear();
    connection.ifRange.clear();
    connection.unreadBodyBytes = 0;
    connection.framing = RequestFraming();
}

}  // namespace

ReadResult parseRequest(ClientConnection& connection, std::string_view text) {
    // The fields of a text whose head has not ended are those of its whole lines.
    RequestHead head;
    parseRequestHead(text, &head);
    return readRequestFields(connection, text, head.fields);
}

Arrival receiveArrived(ClientConnection& connection) {
    receiveHead(connection);
    readArrivingBody(connection, true);
    return arrivalOf(connection);
}

Arrival arrivedSoFar(ClientConnection& connection) {
    readArrivingBody(connection, false);
    return arrivalOf(connection);
}

ReadResult takeRequest(ClientConnection& connection) {
    clearRequestFields(connection);
    connection.head = std::move(connection.arrivingHead);
    connection.arrivingHead.reset();
    connection.body = std::move(connection.arrivingBody);
    connection.arrivingBody = RequestBody();

    std::string& inbox = connection.inbox;
    const std::optional<RequestHead>& head = connection.head;
    // The framing rules judge the whole head once, however long (requestFraming).
    if (head) {
        connection.framing = requestFraming(*head);
    }
    // The request's own bytes in the inbox: its head, the body reader having taken its body
    // out, or all that came of a head that did not end.
    const std::size_t taken = head ? head->bodyStart : inbox.size();
    connection.receivedText.assign(inbox, 0, std::min(taken, kRequestCapacity));
    if (taken <= kRequestCapacity) {
        appendBodyStart(connection);
    }
    inbox.erase(0, taken);
    // A request that came behind this one has its head parsed here: the receive that brought
    // it parsed only the head in front of it.
    parseArrivingHead(connection);

    const std::string& received = connection.receivedText;
    // A zero byte ends the request's text: the reader reads a head cut by one only that far,
    // and a head longer than the text only as far as the text goes.
    const bool headInText =
        head && head->bodyStart <= kRequestCapacity && received.find('\0') >= head->bodyStart;
    std::string_view text(received.data(), std::min(received.size(), received.find('\0')));
    ReadResult result = headInText ? readRequestFields(connection, text, head->fields)
                                   : parseRequest(connection, text);
    if (result == ReadResult::Request && !connection.framing.refusal.empty()) {
        result = ReadResult::Refused;
    }
    const RequestBody& body = connection.body;
    if (body.state == BodyState::TooLarge) {
        // Left on the socket, where no next request can be told from it.
        connection.unreadBodyBytes =
            std::max<std::int64_t>(1, body.framing.length - body.content.size());
    }
    connection.keepOpen = result == ReadResult::Request && headInText &&
                          body.state == BodyState::Whole && !connection.peerClosed &&
                          keepAliveAsked(connection, head->fields);
    return result;
}

bool keepsOpen(const ClientConnection& connection) {
    return connection.keepOpen && connection.unreadBodyBytes == 0 && isRunning();
}

}  // namespace tolvex::core
