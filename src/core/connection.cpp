// One connection from the admitted socket to the closed socket, top to bottom: the worker, the
// request reader, the dispatcher and its generated pages, the close.
#include "core/connection.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/cgi_request.h"
#include "core/event_log.h"
#include "core/ip_blacklist.h"
#include "core/response_writer.h"
#include "core/script_runner.h"
#include "core/server_settings.h"
#include "core/text_transforms.h"
#include "core/texts.h"
#include "core/version.h"
#include "platform/clock.h"
#include "platform/file_search.h"

namespace tolvex::core {

namespace {

constexpr std::size_t kRequestPathCapacity = 1024;  // longer request paths overflow
constexpr std::size_t kLocalPathCapacity = 1023;
constexpr std::size_t kQueryCapacity = 2047;
constexpr std::size_t kWorkingPathCapacity = 256;
constexpr std::size_t kQuoteCapacity = 255;  // of the URL path a 404 or 403 page quotes
constexpr std::size_t kMethodNameCapacity = 32;
constexpr std::size_t kIndexScriptPathLimit = 1024;

// ---------------------------------------------------------------------------------------------
// Reading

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

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The header fields of a request text, taken from its header lines only: a field name that
// stands inside another field's value (a Cookie, a Referer) is only part of that value.
HeaderFields headerFieldsOf(std::string_view text) {
    RequestHead head;
    parseRequestHead(text, &head);
    return std::move(head.fields);
}

// The Range value after "bytes=": its start read as atoi reads a number (blanks, a sign,
// digits; no digits give 0), except that "-N" with N > 0 asks for the last N bytes; an end
// after "A-" is kept when it is not before the start (an end before it is ignored, so the
// answer runs to the last byte as for "A-"). Only the first range of a list counts.
void readRange(std::string_view value, ClientConnection& connection) {
    std::size_t at = 0;
    while (at < value.size() && isBlank(value[at])) {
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
        std::int64_t end = readDigits(value, &at);
        if (end >= number) {
            connection.rangeEnd = end;
        }
    }
}

// Where the header block ends (the index just past its empty line), or npos while it has not.
std::size_t headerBlockEnd(std::string_view received) {
    std::size_t crlf = received.find("\r\n\r\n");
    std::size_t lf = received.find("\n\n");
    std::size_t end = std::min(crlf == std::string_view::npos ? crlf : crlf + 4,
                               lf == std::string_view::npos ? lf : lf + 2);
    return end;
}

// How the request at the front of a received text reaches: where its head ends (npos while it
// has not), the body length the head announces (-1: none; -2: one that cannot be told, a
// Transfer-Encoding or a Content-Length that is no number or disagrees with another), and
// whether the head is a POST's that waits for "100 Continue".
struct RequestExtent {
    std::size_t headEnd = std::string_view::npos;
    std::int64_t bodyLength = -1;
    bool waitsForContinue = false;
    HeaderFields fields;  // the head's fields, once it has ended
};

RequestExtent requestExtent(std::string_view received) {
    RequestExtent extent;
    extent.headEnd = headerBlockEnd(received);
    if (extent.headEnd == std::string_view::npos) {
        return extent;
    }
    RequestHead head;
    parseRequestHead(received.substr(0, extent.headEnd), &head);
    extent.bodyLength = requestBodyLength(head);
    if (fieldValue(head.fields, "Transfer-Encoding") != nullptr) {
        extent.bodyLength = -2;
    }
    extent.waitsForContinue = expectsContinue(head);
    extent.fields = std::move(head.fields);
    return extent;
}

// True once the client has sent all we wait for: the header block and, for a POST that
// announces a Content-Length and does not wait for "100 Continue", that many body bytes. A
// length that is no number announces nothing to wait for; a client that waits for
// "100 Continue" sends no body before it (the PHP runner answers it).
bool requestComplete(std::string_view received) {
    if (headerBlockEnd(received) == std::string_view::npos) {
        return false;
    }
    // Only a POST waits for a body: any other head needs no parse of its fields here.
    std::string_view requestLine = received.substr(0, received.find('\n'));
    if (!requestLine.empty() && requestLine.back() == '\r') {
        requestLine.remove_suffix(1);
    }
    if (requestLine.substr(0, requestLine.find(' ')) != "POST") {
        return true;
    }
    const RequestExtent extent = requestExtent(received);
    if (extent.bodyLength < 0 || extent.waitsForContinue) {
        return true;
    }
    return static_cast<std::int64_t>(received.size() - extent.headEnd) >= extent.bodyLength;
}

// The longest single wait of readRequest, so that the time-out and the running flag are looked
// at often.
constexpr std::int64_t kReadWaitSlice = 10;

bool timeOutPassed(const ServerSettings& settings, std::int64_t startedAt) {
    std::int64_t limit = std::int64_t{settings.timeoutSeconds.load()} * 1000;
    return platform::elapsedMilliseconds() - startedAt > limit;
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

// parseRequest with the header fields already parsed from the text.
ReadResult parseRequestWithFields(ClientConnection& connection, std::string_view text,
                                  const HeaderFields& fields) {
    // The method, the target and the version come from the request line alone: "POST /" in a
    // Referer, or " HTTP" in a later line, must not count.
    std::string_view requestLine = text.substr(0, text.find('\n'));
    connection.methodName = methodNameOf(requestLine);
    std::size_t space = requestLine.find(' ');
    std::string_view method = requestLine.substr(0, space);
    if (method == "POST") {
        connection.method = RequestMethod::Post;
    } else if (method == "GET") {
        connection.method = RequestMethod::Get;
    } else if (method == "HEAD") {
        connection.method = RequestMethod::Head;
    } else {
        connection.method = RequestMethod::Other;
    }

    std::size_t end = space == std::string_view::npos ? space : requestLine.find(" HTTP", space);
    if (end == std::string_view::npos || end - space > kRequestPathCapacity + 1) {
        return ReadResult::Overflow;
    }
    std::string_view version = requestLine.substr(end + 1);
    if (!version.empty() && version.back() == '\r') {
        version.remove_suffix(1);
    }
    connection.httpVersion = version;
    std::string_view target =
        end == space ? std::string_view() : requestLine.substr(space + 1, end - space - 1);
    // The query is split off at the first "?" as sent, before decoding, so that an escaped
    // "%3F" stays in the path: a listed name holding "?" must link to itself.
    std::size_t question = target.find('?');
    std::string path = decodePercentEscapes(target.substr(0, question));
    if (path.empty()) {
        path = "/";
    }
    if (question != std::string_view::npos) {
        connection.queryString = decodePercentEscapes(target.substr(question));
        if (connection.queryString.size() > kQueryCapacity) {
            connection.queryString.resize(kQueryCapacity);
        }
    }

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

    connection.urlPath = path;

    const std::string& root = connection.settings->rootFolder;
    bool rooted = !path.empty() && (path.front() == '/' || path.front() == '\\');
    connection.requestPath = root + (rooted ? "" : "\\") + path;
    if (connection.requestPath.size() > kLocalPathCapacity) {
        connection.requestPath.resize(kLocalPathCapacity);
    }

    if (connection.method == RequestMethod::Post) {
        std::size_t lastLineEnd = text.rfind('\n');
        std::string_view body = lastLineEnd == std::string_view::npos
                                    ? std::string_view()
                                    : text.substr(lastLineEnd + 1);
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
    return ReadResult::Request;
}

}  // namespace

ReadResult parseRequest(ClientConnection& connection, std::string_view text) {
    return parseRequestWithFields(connection, text, headerFieldsOf(text));
}

namespace {

// ---------------------------------------------------------------------------------------------
// Pages

// The pages quote the URL path as the client asked for it (decoded), never the local path: that
// would tell every client where the served folder lies on this machine.
std::string quotedUrlPath(const ClientConnection& connection) {
    return escapeHtml(std::string_view(connection.urlPath).substr(0, kQuoteCapacity));
}

void sendNotFoundPage(ClientConnection& connection) {
    std::string html =
        "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1><p>The "
        "requested URL ";
    html += quotedUrlPath(connection);
    html += " was not found on this server.</p> <hr>";
    html += kPageFooter;
    html += "\r\n";
    sendStatusPage(connection, "404 Not Found", html, kNamesPageType);
}

void sendForbiddenPage(ClientConnection& connection) {
    std::string html =
        "<html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1><p>The "
        "requested URL ";
    html += quotedUrlPath(connection);
    html += " is Forbidden.</p> <hr>";
    html += kPageFooter;
    html += "\r\n";
    sendStatusPage(connection, "403 Forbidden", html, kNamesPageType);
}

void sendListingPage(ClientConnection& connection, std::string_view folderPath) {
    std::string html = "<html><head></head><body><b>LIST OF FILES:</b><br>";
    // A folder path shorter than 2 characters searches the working directory.
    std::string pattern = folderPath.size() < 2 ? "*" : std::string(folderPath) + "\\*";
    for (const platform::DirectoryEntry& entry : platform::searchDirectory(pattern)) {
        html += "<br><a href=\"";
        html += percentEncodePath(entry.name);
        html += entry.isFolder ? "/\">" : "\">";
        html += escapeHtml(entry.name);
        html += "</a>";
    }
    html += "</body></html>";
    sendStatusPage(connection, "200 OK", html, kNamesPageType);
}

void sendFolderPage(ClientConnection& connection, std::string_view folderPath) {
    if (connection.settings->listingForbidden == 0) {
        sendListingPage(connection, folderPath);
    } else {
        sendForbiddenPage(connection);
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void logLine(TextId id, std::initializer_list<std::string_view> args) {
    EventLog::write(formatText(text(id), args));
}

constexpr std::string_view kPhpExtensions[] = {".php", ".ph3", ".ph4", ".php4"};

bool isPhpExtension(std::string_view extension) {
    return std::any_of(
        std::begin(kPhpExtensions), std::end(kPhpExtensions),
        [&](std::string_view php) { return equalsIgnoringAsciiCase(extension, php); });
}

}  // namespace

// The whole root folder must be there (the cut to 256 characters could leave only part of a
// long one) and no ".." segment after it (which the cut could also create from a longer segment
// such as "..x").
bool staysInsideRoot(std::string_view workingPath, std::string_view rootFolder) {
    return workingPath.substr(0, rootFolder.size()) == rootFolder &&
           !hasParentSegment(workingPath.substr(rootFolder.size()));
}

namespace {

// A path that names exactly a regular file or a folder: a folder named without its trailing
// "/", a script or a file.
void answerFoundPath(ClientConnection& connection, platform::EntryKind kind) {
    const std::string& path = connection.workingPath;
    if (kind == platform::EntryKind::Folder) {
        sendRedirect(connection, percentEncodePath(connection.urlPath) + "/");
        return;
    }
    std::size_t dot = path.rfind('.');
    // Ignoring case: on a file system that ignores it (Windows), /page.PHP names page.php, whose
    // source must never be sent.
    std::string_view extension =
        dot == std::string::npos ? std::string_view() : std::string_view(path).substr(dot);
    if (isPhpExtension(extension)) {
        runPhpScript(connection, path, connection.queryString);
    } else if (equalsIgnoringAsciiCase(extension, ".bat") &&
               connection.settings->scriptsEnabled != 0) {
        runBatchScript(connection, path, connection.queryString);
    } else {
        sendFile(connection, path);
    }
}

// A folder asked for with its trailing separator: its first index page that is a regular file
// (a FIFO named index.php must never reach the interpreter), else the listing of the folder
// path without its trailing "/", or the 403 page.
void answerFolder(ClientConnection& connection) {
    std::string& folder = connection.workingPath;
    if (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    constexpr std::array<std::string_view, 3> indexNames = {"/index.htm", "/index.html",
                                                            "/index.php"};
    for (std::string_view name : indexNames) {
        std::string candidate = folder + std::string(name);
        if (platform::entryKind(candidate) != platform::EntryKind::File) {
            continue;
        }
        if (name != "/index.php") {
            sendFile(connection, candidate);
        } else if (candidate.size() < kIndexScriptPathLimit) {
            runPhpScript(connection, candidate, std::string());
        }
        return;
    }
    sendFolderPage(connection, folder);
}

// A request that was read whole: a method we do not serve, a path outside the root, or what
// the path names.
void answerRequest(ClientConnection& connection) {
    const std::string& address = connection.addressText;
    const std::string& path = connection.workingPath;
    if (connection.method == RequestMethod::Other) {
        logLine(TextId::MethodNotImplemented, {address, connection.methodName});
        sendBareStatus(connection, "501 Not Implemented");
    } else if (!staysInsideRoot(path, connection.settings->rootFolder)) {
        logLine(TextId::PathRefused, {address, escapeControlBytes(path)});
        sendForbiddenPage(connection);
    } else if (platform::namesAnotherEntry(connection.settings->rootFolder, path)) {
        // Classified by its name as written, "a.php." would send the page's source.
        logLine(TextId::OtherNameRefused, {address, escapeControlBytes(path)});
        sendForbiddenPage(connection);
    } else {
        logLine(TextId::RequestLine, {address, escapeControlBytes(path)});
        // One look at the name serves every test below: a request costs one lookup before the
        // file is opened.
        const platform::EntryKind kind = platform::entryKind(path);
        const bool found = kind == platform::EntryKind::File || kind == platform::EntryKind::Folder;
        const bool trailingSeparator = !path.empty() && (path.back() == '/' || path.back() == '\\');
        if (found && !trailingSeparator) {
            answerFoundPath(connection, kind);
        } else if (kind == platform::EntryKind::Folder) {
            answerFolder(connection);
        } else {
            // A FIFO, a device or a socket is never opened nor run: it could hold this worker
            // for ever. To the client it is as absent as a missing name.
            if (kind == platform::EntryKind::Other) {
                logLine(TextId::EntryNotServed, {address, escapeControlBytes(path)});
            }
            sendNotFoundPage(connection);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::unique_ptr<ClientConnection> openConnection(platform::Socket socket,
                                                 const platform::PeerAddress& peer,
                                                 std::shared_ptr<const ServerSettings> settings) {
    auto connection = std::make_unique<ClientConnection>();
    connection->socket = socket;
    connection->settings = settings.get();
    connection->settingsShare = std::move(settings);
    connection->addressText = platform::addressText(peer);
    return connection;
}

Arrival receiveArrived(ClientConnection& connection) {
    std::string& inbox = connection.inbox;
    std::array<char, kRequestCapacity> chunk;
    while (!connection.peerClosed && inbox.size() < kRequestCapacity) {
        std::int64_t count =
            platform::receiveSome(connection.socket, chunk.data(), kRequestCapacity - inbox.size());
        if (count == platform::kWouldBlock) {
            break;
        }
        if (count <= 0) {
            connection.peerClosed = true;
            break;
        }
        inbox.append(chunk.data(), static_cast<std::size_t>(count));
        // What follows a whole request can wait on the socket for its turn: one more receive
        // here would most often only find nothing.
        if (requestComplete(inbox)) {
            return Arrival::Complete;
        }
    }
    return arrivedSoFar(connection);
}

Arrival arrivedSoFar(const ClientConnection& connection) {
    const std::string& inbox = connection.inbox;
    if (inbox.empty()) {
        return connection.peerClosed ? Arrival::NothingSent : Arrival::Incomplete;
    }
    bool complete =
        connection.peerClosed || inbox.size() >= kRequestCapacity || requestComplete(inbox);
    return complete ? Arrival::Complete : Arrival::Incomplete;
}

ReadResult readRequest(ClientConnection& connection) {
    const std::int64_t startedAt = platform::elapsedMilliseconds();
    for (;;) {
        Arrival arrival = receiveArrived(connection);
        if (arrival == Arrival::NothingSent) {
            return ReadResult::NothingSent;
        }
        if (arrival == Arrival::Complete) {
            return takeRequest(connection);
        }
        if (timeOutPassed(*connection.settings, startedAt)) {
            return ReadResult::TimeOut;
        }
        if (!isRunning()) {
            return ReadResult::ServerDown;
        }
        platform::waitReadable(connection.socket, kReadWaitSlice);
    }
}

ReadResult takeRequest(ClientConnection& connection) {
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

    std::string& inbox = connection.inbox;
    const RequestExtent extent = requestExtent(inbox);
    const bool headWhole = extent.headEnd != std::string_view::npos &&
                           inbox.find('\0') >= extent.headEnd && extent.bodyLength >= -1;
    // A head that did not end within the capacity (or hides its framing) leaves the rest of the
    // request on the socket, where no next request can be told from it: take all that came.
    std::size_t taken = inbox.size();
    if (headWhole) {
        std::int64_t length = static_cast<std::int64_t>(extent.headEnd) +
                              std::max<std::int64_t>(0, extent.bodyLength);
        taken = static_cast<std::size_t>(
            std::min<std::int64_t>(length, static_cast<std::int64_t>(inbox.size())));
        connection.unreadBodyBytes = length - static_cast<std::int64_t>(taken);
    }
    connection.receivedText.assign(inbox, 0, taken);
    inbox.erase(0, taken);

    // The request text ends at its first zero byte.
    const std::string& received = connection.receivedText;
    std::string_view text(received.data(), std::min(received.size(), received.find('\0')));
    // A whole head holds no zero byte: the fields its framing was read from are the text's.
    ReadResult result = headWhole ? parseRequestWithFields(connection, text, extent.fields)
                                  : parseRequest(connection, text);
    bool wanted = false;
    if (result == ReadResult::Request && headWhole) {
        if (connection.httpVersion == "HTTP/1.1") {
            wanted = !connectionOptionGiven(extent.fields, "close");
        } else if (connection.httpVersion == "HTTP/1.0") {
            wanted = connectionOptionGiven(extent.fields, "keep-alive");
        }
    }
    connection.keepOpen = wanted && !connection.peerClosed;
    return result;
}

bool keepsOpen(const ClientConnection& connection) {
    return connection.keepOpen && connection.unreadBodyBytes == 0 && isRunning();
}

namespace {

// Logs and answers one request that takeRequest has taken.
void answerTakenRequest(ClientConnection& connection, ReadResult result) {
    const std::string& address = connection.addressText;
    if (result == ReadResult::Overflow) {
        isBlacklisted(address);  // creates blacklist.txt when missing; the answer plays no part
        logLine(TextId::BufferOverflow, {address});
        connection.keepOpen = false;
        return;
    }
    connection.workingPath = connection.requestPath.substr(0, kWorkingPathCapacity);
    answerRequest(connection);
}

}  // namespace

bool serveRequests(ClientConnection& connection) {
    for (;;) {
        answerTakenRequest(connection, takeRequest(connection));
        ++connection.requestsServed;
        if (!keepsOpen(connection)) {
            return false;
        }
        // A request sent ahead of the answer (pipelined) is served on this worker, in order;
        // otherwise the connection goes idle. Its socket is not asked again here: the next
        // request most often comes only after the client has read this answer, and the poller's
        // watch sees it, or the client's close, as soon as it comes.
        if (arrivedSoFar(connection) != Arrival::Complete) {
            return true;
        }
    }
}

void endWaitingConnection(ClientConnection& connection, WaitEnd reason) {
    bool requestAwaited = connection.requestsServed == 0 || !connection.inbox.empty();
    if (requestAwaited && reason == WaitEnd::TimeOut) {
        logLine(TextId::RequestTimeOut, {connection.addressText});
    } else if (requestAwaited && reason == WaitEnd::ServerDown) {
        logLine(TextId::ServerDown, {connection.addressText});
    }
    closeConnection(connection);
}

void closeConnection(ClientConnection& connection) {
    // Request bytes left unread (past the examined 4095, or a body sent after an early answer)
    // would make the close reset the connection, and the client could lose the answer it has
    // not read yet: take what has already arrived first.
    std::array<char, 4096> discard;
    for (int pass = 0; pass < 256; ++pass) {
        if (platform::receiveSome(connection.socket, discard.data(), discard.size()) <= 0) {
            break;
        }
    }
    platform::closeSocket(connection.socket);
    connection.socket = platform::kInvalidSocket;
}

}  // namespace tolvex::core
