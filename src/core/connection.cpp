// A taken request from its dispatch to keep or close, top to bottom: the generated pages, the
// dispatcher, the serving of a connection's requests in turn, the close. The request reader
// and the framing before it are in request_reader.cpp.
#include "core/connection.h"

#include <algorithm>
#include <array>

#include "core/access_files.h"
#include "core/client_transport.h"
#include "core/event_log.h"
#include "core/folder_pages.h"
#include "core/ip_blacklist.h"
#include "core/method_rules.h"
#include "core/own_files.h"
#include "core/page_routes.h"
#include "core/password_gate.h"
#include "core/port_rules.h"
#include "core/response_writer.h"
#include "core/script_runner.h"
#include "core/server_settings.h"
#include "core/text_transforms.h"
#include "core/texts.h"
#include "core/uploads.h"
#include "platform/file_error.h"
#include "platform/file_search.h"

namespace tolvex::core {

namespace {

constexpr std::size_t kWorkingPathCapacity = 256;
constexpr std::size_t kQuoteCapacity = 255;  // of the URL path a 404 or 403 page quotes
constexpr std::size_t kIndexScriptPathLimit = 1024;

// ---------------------------------------------------------------------------------------------
// Pages

// The pages quote the URL path as the client asked for it (decoded), never the local path: that
// would tell every client where the served folder lies on this machine.
std::string quotedUrlPath(const ClientConnection& connection) {
    return escapeHtml(std::string_view(connection.urlPath).substr(0, kQuoteCapacity));
}

void sendNotFoundPage(ClientConnection& connection) {
    sendErrorPage(
        connection, "404 Not Found",
        "The requested URL " + quotedUrlPath(connection) + " was not found on this server.",
        kNamesPageType);
}

void sendForbiddenPage(ClientConnection& connection) {
    sendErrorPage(connection, "403 Forbidden",
                  "The requested URL " + quotedUrlPath(connection) + " is Forbidden.",
                  kNamesPageType);
}

void sendFolderPage(ClientConnection& connection, std::string_view folderPath) {
    if (connection.settings->listingForbidden == 0 && isFormUpload(connection)) {
        answerFormUpload(connection, folderPath);
    } else if (connection.settings->listingForbidden == 0) {
        sendFolderListing(connection, folderPath);
    } else {
        sendForbiddenPage(connection);
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void logLine(TextId id, std::initializer_list<std::string_view> args) {
    EventLog::write(formatText(text(id), args));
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

// The settings, the log, the blacklist and the interpreter's folder are the program's, not the
// served folder's, whatever name reached them.
void refuseOwnFile(ClientConnection& connection, std::string_view path) {
    logLine(TextId::OwnFileRefused, {connection.addressText, escapeControlBytes(path)});
    sendForbiddenPage(connection);
}

// A folder an application keeps private with its .htaccess, with everything under it, and the
// server configuration files are refused whatever the request would make of them (true:
// answered).
bool refusePrivatePath(ClientConnection& connection, const std::string& path, bool asFolder) {
    if (!isNeverServedName(path) &&
        !deniedByAccessFiles(connection.settings->rootFolder, path, asFolder)) {
        return false;
    }
    logLine(TextId::PrivatePathRefused, {connection.addressText, escapeControlBytes(path)});
    sendForbiddenPage(connection);
    return true;
}

// A path that names exactly a regular file or a folder: a folder named without its trailing
// "/", a script or a file.
void answerFoundPath(ClientConnection& connection, platform::EntryKind kind) {
    const std::string& path = connection.workingPath;
    if (kind == platform::EntryKind::Folder) {
        sendRedirect(connection, percentEncodePath(connection.urlPath) + "/");
        return;
    }
    std::size_t dot = path.rfind('.');
    std::string_view extension =
        dot == std::string::npos ? std::string_view() : std::string_view(path).substr(dot);
    // Ignoring case: on a file system that ignores it (Windows), /page.PHP names page.php, whose
    // source must never be sent.
    const PageHandling page = pageHandling(extension);
    if (page == PageHandling::Run) {
        runPhpScript(connection, path, connection.queryString);
    } else if (page == PageHandling::Refuse) {
        logLine(TextId::PageSourceRefused, {connection.addressText, escapeControlBytes(path)});
        sendForbiddenPage(connection);
    } else if (answerMethodFilesRefuse(connection)) {
        // A file, and a batch file, answers GET, HEAD and POST only.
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
        platform::FileIdentity identity;
        if (platform::entryKind(candidate, &identity) != platform::EntryKind::File) {
            continue;
        }
        if (reachesOwnFile(connection.settingsShare, candidate, identity)) {
            refuseOwnFile(connection, candidate);
            return;
        }
        if (name != "/index.php") {
            if (!answerMethodFilesRefuse(connection)) {
                sendFile(connection, candidate);
            }
        } else if (candidate.size() < kIndexScriptPathLimit) {
            runPhpScript(connection, candidate, std::string());
        }
        return;
    }
    if (!answerMethodFilesRefuse(connection)) {
        sendFolderPage(connection, folder);
    }
}

// A path that names nothing may still reach a page: one whose name the path goes on past (the
// rest is the page's PATH_INFO), else the fallback page, which answers with the request's own
// URI. The page found is held to the root and the own-files rules as a named one is (true:
// answered).
bool answerThroughPage(ClientConnection& connection) {
    const std::string& root = connection.settings->rootFolder;
    std::optional<PageRoute> route =
        findPagePathRoute(root, connection.urlPath, kWorkingPathCapacity);
    if (!route) {
        route = fallbackPageRoute(root, connection.settings->fallbackPage);
        if (!route || route->scriptPath.size() > kWorkingPathCapacity ||
            !staysInsideRoot(route->scriptPath, root) ||
            platform::entryKind(route->scriptPath, &route->identity) != platform::EntryKind::File) {
            return false;
        }
    }
    if (pageHandlingOfPath(route->scriptPath) == PageHandling::Refuse) {
        return false;  // a fallback that is a page's source answers nothing
    }
    if (platform::namesAnotherEntry(root, route->scriptPath)) {
        logLine(TextId::OtherNameRefused,
                {connection.addressText, escapeControlBytes(route->scriptPath)});
        sendForbiddenPage(connection);
    } else if (reachesOwnFile(connection.settingsShare, route->scriptPath, route->identity)) {
        refuseOwnFile(connection, route->scriptPath);
    } else if (refusePrivatePath(connection, route->scriptPath, false)) {
        return true;
    } else if (pageHandlingOfPath(route->scriptPath) == PageHandling::Run) {
        runRoutedPage(connection, *route);
    } else if (!answerMethodFilesRefuse(connection)) {
        sendFile(connection, route->scriptPath);
    }
    return true;
}

// A body the reader refused gets its answer whatever the path names (true: answered).
bool answerRefusedBody(ClientConnection& connection) {
    const RequestBody& body = connection.body;
    switch (body.state) {
        case BodyState::TooLarge: {
            std::int64_t announced = body.framing.kind == BodyFraming::Kind::Chunked
                                         ? body.chunks.announcedLength()
                                         : body.framing.length;
            // The log line comes before the answer: a client on a kept connection may go on.
            logLine(TextId::RequestBodyTooLarge,
                    {connection.addressText, std::to_string(announced),
                     std::to_string(requestBodyLimit(*connection.settings, *connection.head)),
                     escapeControlBytes(connection.workingPath)});
            sendErrorPage(connection, "413 Content Too Large",
                          "The request body is larger than this server accepts.");
            return true;
        }
        case BodyState::Malformed:
            sendBareStatus(connection, "400 Bad Request");
            return true;
        case BodyState::Unstorable:
            logLine(TextId::BodyNotStored,
                    {connection.addressText, platform::describeFileError(body.storeError)});
            sendErrorPage(connection, "503 Service Unavailable",
                          "The request body could not be kept on this server.");
            return true;
        default:
            return false;
    }
}

// A request that was read whole: a method we do not serve, a path outside the root, or what
// the path names.
void answerRequest(ClientConnection& connection) {
    const std::string& address = connection.addressText;
    const std::string& path = connection.workingPath;
    if (connection.method == RequestMethod::NotToken) {
        logLine(TextId::MethodNotImplemented, {address, connection.methodName});
        sendBareStatus(connection, "501 Not Implemented");
    } else if (connection.urlPath == "*" && connection.methodName == "OPTIONS") {
        answerMethodFilesRefuse(connection);  // what the server as a whole takes
    } else if (!staysInsideRoot(path, connection.settings->rootFolder)) {
        logLine(TextId::PathRefused, {address, escapeControlBytes(path)});
        sendForbiddenPage(connection);
    } else if (platform::namesAnotherEntry(connection.settings->rootFolder, path)) {
        // Classified by its name as written, "a.php." would send the page's source.
        logLine(TextId::OtherNameRefused, {address, escapeControlBytes(path)});
        sendForbiddenPage(connection);
    } else {
        // One look at the name serves every test below: a request costs one lookup before the
        // file is opened.
        platform::FileIdentity identity;
        const platform::EntryKind kind = platform::entryKind(path, &identity);
        if (reachesOwnFile(connection.settingsShare, path, identity)) {
            refuseOwnFile(connection, path);
            return;
        }
        if (refusePrivatePath(connection, path, kind == platform::EntryKind::Folder)) {
            return;
        }
        logLine(TextId::RequestLine, {address, escapeControlBytes(path)});
        if (answerRefusedBody(connection)) {
            return;
        }
        if (isPutUpload(connection)) {
            answerPutUpload(connection);
            return;
        }
        const bool found = kind == platform::EntryKind::File || kind == platform::EntryKind::Folder;
        const bool trailingSeparator = !path.empty() && (path.back() == '/' || path.back() == '\\');
        if (found && !trailingSeparator) {
            answerFoundPath(connection, kind);
        } else if (kind == platform::EntryKind::Folder) {
            answerFolder(connection);
        } else if (kind == platform::EntryKind::Other || !answerThroughPage(connection)) {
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
    connection->peer = peer;
    return connection;
}

namespace {

// Logs and answers one request that takeRequest has taken.
void answerTakenRequest(ClientConnection& connection, ReadResult result) {
    const std::string& address = connection.addressText;
    const bool lineUnread = result == ReadResult::Overflow || result == ReadResult::TargetTooLong;
    if (lineUnread && !connection.head && connection.peerClosed) {
        // The client left in the middle of its request line: nothing to answer nor to log, as
        // for a connection that sent nothing.
        connection.keepOpen = false;
        return;
    }
    if (result == ReadResult::TargetTooLong) {
        logLine(TextId::TargetTooLong, {address, std::to_string(kRequestTargetCapacity)});
        connection.keepOpen = false;
        sendErrorPage(connection, "414 URI Too Long",
                      "The requested URL is longer than this server accepts.");
        return;
    }
    if (result == ReadResult::Overflow) {
        isBlacklisted(address);  // creates blacklist.txt when missing; the answer plays no part
        logLine(TextId::BufferOverflow, {address});
        connection.keepOpen = false;
        return;
    }
    if (result == ReadResult::Refused) {
        // Whatever follows such a head could be read as a body here and as a request by a
        // proxy in front, or the other way round: nothing more is read on this connection.
        logLine(TextId::MalformedRequestRefused, {address, connection.framing.reason});
        connection.keepOpen = false;
        sendBareStatus(connection, connection.framing.refusal);
        return;
    }
    if (answerForPort(connection) || !authorizeRequest(connection)) {
        return;  // answered: the port's rule, or 401
    }
    connection.workingPath = connection.requestPath.substr(0, kWorkingPathCapacity);
    answerRequest(connection);
}

}  // namespace

bool serveRequests(ClientConnection& connection) {
    for (;;) {
        // Admission held the first request against the blacklist; an edit since reaches the
        // requests of a connection kept open.
        if (connection.requestsServed > 0 && isBlacklisted(connection.addressText)) {
            logLine(TextId::IpBlacklisted, {connection.addressText});
            return false;
        }
        answerTakenRequest(connection, takeRequest(connection));
        ++connection.requestsServed;
        // Its answer made, the body is done with: a spool of it goes now, not at the next
        // request.
        connection.body = RequestBody();
        if (!connection.outgoing.empty()) {
            return true;  // the rest of the answer first; the requests behind it wait
        }
        if (!keepsOpen(connection)) {
            return false;
        }
        // A request sent ahead of the answer (pipelined) is served on this worker, in order;
        // otherwise the connection goes idle. Its socket is not asked again here: the next
        // request most often comes only after the client has read this answer, and the poller's
        // watch sees it, or the client's close, as soon as it comes.
        if (arrivedSoFar(connection) != Arrival::Complete ||
            credentialsCheckDueAt(connection) != 0) {
            return true;  // the holder serves it once it is whole, or its client's back-off over
        }
    }
}

bool readsOn(const ClientConnection& connection) {
    return (connection.arrivingBody.begun && connection.arrivingBody.state == BodyState::Coming) ||
           keepsOpen(connection);
}

void endWaitingConnection(ClientConnection& connection, WaitEnd reason) {
    const std::string& address = connection.addressText;
    const bool sending = !connection.outgoing.empty();
    const bool bodyAwaited =
        connection.arrivingBody.begun && connection.arrivingBody.state == BodyState::Coming;
    const bool requestAwaited = connection.requestsServed == 0 || !connection.inbox.empty();
    if (reason == WaitEnd::MakingRoom) {
        // Silent: the client did nothing wrong.
    } else if (sending && reason != WaitEnd::ServerDown) {
        logAnswerCut(connection, reason == WaitEnd::TooSlow);
    } else if (sending) {
        // A stop drops the rest of an answer, as it ends one being made.
    } else if (bodyAwaited && reason == WaitEnd::TooSlow) {
        logLine(TextId::BodyTooSlow, {address, std::to_string(kMinimumClientBytesPerSecond)});
    } else if (requestAwaited && reason == WaitEnd::ServerDown) {
        logLine(TextId::ServerDown, {address});
    } else if (requestAwaited) {
        logLine(TextId::RequestTimeOut, {address});
    }
    closeConnection(connection);
}

void closeConnection(ClientConnection& connection) {
    // Request bytes left unread (past the examined 4095, or a body sent after an early answer)
    // would make the close reset the connection, and the client could lose the answer it has
    // not read yet: take what has already arrived first.
    std::array<char, 4096> discard;
    for (int pass = 0; pass < 256; ++pass) {
        if (receiveFromClient(connection, discard.data(), discard.size()) <= 0) {
            break;
        }
    }
    endTransport(connection);
    connection.tls.reset();
    platform::closeSocket(connection.socket);
    connection.socket = platform::kInvalidSocket;
}

}  // namespace tolvex::core
