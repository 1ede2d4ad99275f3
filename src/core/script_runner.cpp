#include "core/script_runner.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "core/cgi_request.h"
#include "core/event_log.h"
#include "core/outgoing_queue.h"
#include "core/request_body.h"
#include "core/response_writer.h"
#include "core/server_settings.h"
#include "core/text_transforms.h"
#include "core/texts.h"
#include "core/version.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_search.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/raw_file.h"
#include "platform/text_encoding.h"

namespace tolvex::core {

namespace {

bool keepRunningScripts() {
    return isRunning();
}

// Logs a run the time limit or the output cap ended; the others ended as their reason wants.
void logCutRun(const ClientConnection& connection, platform::ProcessRun run,
               const platform::ProcessLimits& limits, const std::string& scriptPath) {
    if (run == platform::ProcessRun::TimedOut) {
        EventLog::write(
            formatText(text(TextId::ScriptTimeLimit),
                       {connection.addressText, std::to_string(limits.timeLimitMilliseconds / 1000),
                        escapeControlBytes(scriptPath)}));
    } else if (run == platform::ProcessRun::OutputCut) {
        EventLog::write(formatText(text(TextId::ScriptOutputCut),
                                   {connection.addressText, std::to_string(limits.outputCapBytes),
                                    escapeControlBytes(scriptPath)}));
    }
}

// Sends what the run wrote, unless nobody is left to read it or the file is not the run's own;
// the file goes once sent (sendFile removes a run's output).
void sendRunOutput(ClientConnection& connection, platform::ProcessRun run,
                   const std::string& outputFile) {
    if (run == platform::ProcessRun::OutputFailed) {
        return;  // something else stood at the name: it is neither sent nor removed
    }
    if (run != platform::ProcessRun::ClientGone) {
        sendFile(connection, outputFile, FileOrigin::RunOutput);
    } else {
        platform::deleteFile(outputFile);
    }
}

// The request's head: the one parsed when it arrived or, for a connection made up by its caller
// without one, the one the received text holds. Null when it is not whole.
const RequestHead* requestHead(ClientConnection& connection) {
    if (!connection.head &&
        !parseRequestHead(connection.receivedText, &connection.head.emplace())) {
        connection.head.reset();
    }
    return connection.head ? &*connection.head : nullptr;
}

// The request body on its way to the page, from where the body reader kept it whole.
class BodySource {
public:
    explicit BodySource(const BodyStore& content) : m_content(content) {}

    // As ProcessStreams::readInput wants it: never pending, the body being whole.
    std::int64_t read(char* buffer, std::size_t capacity) {
        std::int64_t count = m_content.readAt(m_at, buffer, capacity);
        if (count < 0) {
            return platform::kInputFailed;  // the spool file could not be read
        }
        m_at += count;
        return count;
    }

private:
    const BodyStore& m_content;
    std::int64_t m_at = 0;
};

// A chunk's size as its line gives it: hexadecimal digits, without leading zeros.
std::string hexDigits(std::uint64_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[value % 16]);
        value /= 16;
    } while (value != 0);
    return digits;
}

// The page's output turned into the answer, sent as the page makes it: held at first for
// kFirstSendHoldMilliseconds, so that a page done by then goes out in one answer with its
// length, then sent at each look of the run at its limits, so that each flush of the page
// reaches the client at once (server-sent events, progress). The answer keeps the page's own
// Content-Length, and is held to it; without one it is chunked on HTTP/1.1 and ended by the close
// on HTTP/1.0. What the client does not take at once waits in the connection's queue, spooled past
// its memory, and goes on between the page's outputs; only a spool past kScriptOutputCapBytes makes
// the page wait for its client. A client that leaves is no reason to end the page: it runs on,
// and what it prints is dropped.
class GatewayAnswer {
public:
    explicit GatewayAnswer(ClientConnection& connection)
        : m_connection(connection),
          m_headRequest(connection.method == RequestMethod::Head),
          m_chunkable(connection.httpVersion == "HTTP/1.1") {}

    // As ProcessStreams::takeOutput wants it: false ends the run.
    bool take(std::string_view bytes) {
        if (m_headRead) {
            return takeBody(bytes);
        }
        m_pending.append(bytes);
        std::size_t bodyStart = 0;
        GatewayHeadRead read = parseGatewayHead(m_pending, &m_head, &bodyStart);
        if (read == GatewayHeadRead::Invalid) {
            return false;
        }
        if (read == GatewayHeadRead::Incomplete) {
            return true;
        }
        m_headRead = true;
        m_headReadAt = platform::elapsedMilliseconds();
        // Such answers end with their head: bytes after it would be read as the next answer.
        m_bodyless =
            m_headRequest || m_head.status.starts_with("204") || m_head.status.starts_with("304");
        std::string rest = m_pending.substr(bodyStart);
        std::string().swap(m_pending);
        return takeBody(rest);
    }

    bool headRead() const { return m_headRead; }
    bool sent() const { return m_started; }
    bool clientGone() const { return m_clientGone; }

    // Ends the answer after the run: all of it with its length when nothing went out yet, else
    // the rest and the chunked body's end. An answer shorter or longer than the page's own
    // length ends with the close, which tells its client it was cut.
    void finish() {
        if (!m_started && !m_clientGone) {
            m_started = true;
            // A HEAD's page tells its length or none (php-cgi leaves the body out itself); a
            // 204 or a 304 has none.
            std::int64_t length = m_headRequest ? m_head.contentLength : kNoBodyLength;
            if (!m_bodyless) {
                length = m_head.contentLength >= 0 ? m_head.contentLength : m_unsentSize;
                m_connection.keepOpen = m_connection.keepOpen && length == m_unsentSize;
            }
            std::string bytes = gatewayAnswerHead(m_head, length, keepsOpen(m_connection));
            m_bodySent = m_unsentSize;
            bytes.append(m_unsent);
            sendOn(bytes);
            return;
        }
        flush();
        if (m_chunked) {
            sendOn("0\r\n\r\n");
        } else if (!m_bodyless && m_head.contentLength >= 0 && m_bodySent != m_head.contentLength) {
            m_connection.keepOpen = false;
        }
    }

    // As ProcessStreams::sendKeptOutput wants it: sends what the page made since the last look,
    // then what waits of it in the queue.
    platform::OutputKept sendKept() {
        if (m_started || (m_headRead && platform::elapsedMilliseconds() - m_headReadAt >=
                                            kFirstSendHoldMilliseconds)) {
            flush();
        }
        if (m_clientGone || m_connection.outgoing.empty()) {
            return platform::OutputKept::None;
        }
        switch (sendQueued(m_connection)) {
            case Sending::Done:
                return platform::OutputKept::None;
            case Sending::Pending:
                return platform::OutputKept::Pending;
            case Sending::TooSlow:
                logAnswerCut(m_connection, true);
                break;
            case Sending::Broken:
                break;
        }
        leftByClient();
        return platform::OutputKept::None;
    }

private:
    // Held within this many bytes: past them the output goes out without waiting for the look.
    static constexpr std::int64_t kHeldOutputBytes = 256 * 1024;
    // Most pages are done well within it: their end is seen before anything is sent.
    static constexpr std::int64_t kFirstSendHoldMilliseconds = 50;

    // The client left, or was too slow to keep: the page runs on to its end (it may have work
    // to finish, as a cron run does), and what it prints from now on is dropped.
    void leftByClient() {
        m_clientGone = true;
        m_connection.outgoing.clear();
        m_connection.keepOpen = false;
        std::string().swap(m_unsent);
    }

    // Sends output on as it comes; past the spool's cap, waits until the client has taken
    // enough of it. False only when the server stops.
    bool sendOn(std::string_view bytes) {
        if (m_clientGone) {
            return true;
        }
        if (!sendOrQueue(m_connection, bytes) ||
            (m_connection.outgoing.size() > kScriptOutputCapBytes &&
             !sendQueuedWaiting(m_connection, kScriptOutputCapBytes))) {
            leftByClient();
        }
        return isRunning();
    }

    bool takeBody(std::string_view bytes) {
        if (m_bodyless || m_clientGone) {
            return true;  // dropped; the run goes on to its end, as for any other answer
        }
        if (m_head.contentLength >= 0) {
            // Past its own length the page has nothing more to say to this client.
            std::int64_t room = m_head.contentLength - m_bodySent - m_unsentSize;
            if (static_cast<std::int64_t>(bytes.size()) > room) {
                bytes = bytes.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(room, 0)));
                m_connection.keepOpen = false;
            }
        }
        m_unsent.append(bytes);
        m_unsentSize += static_cast<std::int64_t>(bytes.size());
        return m_unsentSize < kHeldOutputBytes || flush();
    }

    // Sends the head once, then what the page made so far. False only when the server stops.
    bool flush() {
        if (!m_headRead || m_clientGone || (m_started && m_unsentSize == 0)) {
            return true;
        }
        std::string bytes;
        if (!m_started) {
            m_started = true;
            std::int64_t framing = m_head.contentLength;
            if (m_bodyless) {
                framing = m_headRequest ? m_head.contentLength : kNoBodyLength;
            } else if (framing < 0 && m_chunkable) {
                framing = kChunkedBody;
                m_chunked = true;
            } else if (framing < 0) {
                m_connection.keepOpen = false;  // the close ends the body
            }
            bytes = gatewayAnswerHead(m_head, framing, keepsOpen(m_connection));
        }
        if (m_chunked && m_unsentSize > 0) {
            bytes.append(hexDigits(static_cast<std::uint64_t>(m_unsentSize))).append("\r\n");
            m_unsent.append("\r\n");
        }
        m_bodySent += m_unsentSize;
        m_unsentSize = 0;
        // The output is sent from where it was held, never copied: a page's gibibyte would
        // otherwise pass through as many buffers of its own.
        bool going = bytes.empty() || sendOn(bytes);
        going = going && (m_unsent.empty() || sendOn(m_unsent));
        m_unsent.clear();
        return going;
    }

    ClientConnection& m_connection;
    const bool m_headRequest;
    const bool m_chunkable;  // the client reads chunked bodies (HTTP/1.1)
    GatewayHead m_head;
    std::string m_pending;  // the output while its header block has not ended
    std::string m_unsent;   // the body made since the last look, not sent yet
    std::int64_t m_unsentSize = 0;
    std::int64_t m_bodySent = 0;  // body bytes handed to the connection
    bool m_headRead = false;
    std::int64_t m_headReadAt = 0;
    bool m_bodyless = false;  // HEAD, 204 or 304: the page's output after its head is dropped
    bool m_started = false;   // the head went out
    bool m_chunked = false;
    bool m_clientGone = false;  // what the page prints is dropped
};

// The page's error output, one log line per line.
class ErrorLines {
public:
    explicit ErrorLines(const ClientConnection& connection) : m_connection(connection) {}

    void take(std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\n') {
                emit();
            } else if (m_line.size() < kPageErrorLineCapacity) {
                m_line += c;
            }
        }
    }
    // Logs a last line that had no line end.
    void finish() {
        if (!m_line.empty()) {
            emit();
        }
    }

private:
    void emit() {
        if (!m_line.empty() && m_line.back() == '\r') {
            m_line.pop_back();
        }
        if (m_lines < kPageErrorLinesPerRun) {
            ++m_lines;
            EventLog::write(formatText(text(TextId::PageErrorOutput),
                                       {m_connection.addressText, escapeControlBytes(m_line)}));
        }
        m_line.clear();
    }

    const ClientConnection& m_connection;
    std::string m_line;
    int m_lines = 0;
};

// What the page's run knows of the server beyond the request.
GatewaySite gatewaySite(const ClientConnection& connection, const std::string& scriptPath,
                        const std::string& scriptName) {
    GatewaySite site;
    site.scriptFilename = platform::nativePath(scriptPath);
    site.scriptName = scriptName;
    site.documentRoot = platform::nativePath(connection.settings->rootFolder);
    site.serverSoftware = TOLVEX_SERVER_NAME;
    platform::PeerAddress address;
    if (platform::socketEndpoint(connection.socket, false, &address, &site.serverPort)) {
        site.serverAddress = platform::addressText(address);
    }
    site.remoteAddress = connection.addressText;
    platform::socketEndpoint(connection.socket, true, &address, &site.remotePort);
    site.authenticatedUser = connection.authenticatedUser;
    site.https = connection.tls != nullptr;
    return site;
}

// Logs how the run ended and sends what its end calls for: the page's answer held so far, or
// a page of the server's own, or nothing when an answer went out already or nobody is left.
void finishGatewayRun(ClientConnection& connection, platform::ProcessRun run, GatewayAnswer& answer,
                      const std::string& scriptPath, std::int64_t timeLimitMilliseconds) {
    auto logLine = [&](TextId id, std::string_view value) {
        EventLog::write(
            formatText(text(id), {connection.addressText, value, escapeControlBytes(scriptPath)}));
    };
    std::string seconds = std::to_string(timeLimitMilliseconds / 1000);
    if (run == platform::ProcessRun::NotStarted) {
        // The path is the request's: a line end in it must not start a forged log entry.
        EventLog::write(formatText(text(TextId::PhpInterpreterMissing),
                                   {connection.addressText, escapeControlBytes(scriptPath)}));
        // The page's source must never reach the client, and an empty success would hide the
        // fault.
        sendErrorPage(connection, "503 Service Unavailable",
                      "The PHP interpreter is not available on this server.");
    } else if (answer.sent()) {
        if (run == platform::ProcessRun::TimedOut) {
            logLine(TextId::ScriptTimeLimit, seconds);
        }
        // A page ended before its end has an answer cut short: only the close can tell.
        if (run == platform::ProcessRun::Finished) {
            answer.finish();
        } else {
            connection.keepOpen = false;
        }
    } else if (run == platform::ProcessRun::ClientGone || answer.clientGone() ||
               run == platform::ProcessRun::InputFailed) {
        // Nobody is left to answer, or the body kept for the page could not be read back.
        connection.keepOpen = false;
    } else if (run == platform::ProcessRun::TimedOut) {
        logLine(TextId::PageTimedOut, seconds);
        sendErrorPage(connection, "504 Gateway Timeout", "The page did not answer in time.");
    } else if (answer.headRead()) {
        answer.finish();
    } else if (run != platform::ProcessRun::Stopped) {
        EventLog::write(formatText(text(TextId::PageGaveNoHeaders),
                                   {connection.addressText, escapeControlBytes(scriptPath)}));
        sendErrorPage(connection, "502 Bad Gateway", "The page gave no valid answer.");
    }
}

std::atomic<PageWorkers> pageWorkers{nullptr};

// The page's run: on a long-lived worker while a pool serves, else as a php-cgi of its own.
platform::ProcessRun runGatewayProgram(const platform::ProcessStreams& streams,
                                       const platform::ProcessLimits& limits) {
    if (PageWorkers workers = pageWorkers.load()) {
        if (std::optional<platform::ProcessRun> run = workers(streams, limits)) {
            return *run;
        }
    }
    return platform::runProcess(phpGatewayCommand(), streams, limits);
}

}  // namespace

std::vector<std::string> phpGatewayCommand() {
    const std::string limit = std::to_string(kPageBodyLimitBytes);
    return {std::string(platform::kPhpInterpreterPath), "-d", "post_max_size=" + limit, "-d",
            "upload_max_filesize=" + limit};
}

void setPageWorkers(PageWorkers workers) {
    pageWorkers.store(workers);
}

std::string nextRunTag() {
    static std::atomic<std::uint64_t> sequence{0};
    // The stamp and the sequence start again with every program start; the process id tells
    // the runs of one start from those of another.
    return std::to_string(platform::currentProcessId()) + "-" +
           std::to_string(platform::elapsedMilliseconds()) + "-" +
           std::to_string(sequence.fetch_add(1) + 1);
}

platform::ProcessLimits scriptRunLimits(const ClientConnection& connection,
                                        std::int32_t timeoutSeconds) {
    platform::ProcessLimits limits;
    limits.timeLimitMilliseconds =
        std::int64_t{std::max(kScriptTimeLimitFloorSeconds, timeoutSeconds)} * 1000;
    limits.outputCapBytes = kScriptOutputCapBytes;
    limits.watchedSocket = connection.socket;
    limits.keepRunning = keepRunningScripts;
    limits.exclusiveOutput = true;
    return limits;
}

void removeStaleRunFiles() {
    const std::string spoolFiles =
        std::string(kSpoolFilePrefix) + "*" + std::string(kSpoolFileSuffix);
    for (const std::string& pattern :
         {std::string("BATtemp*.htm"), std::string("PHPtemp*.htm"), spoolFiles}) {
        for (const platform::DirectoryEntry& entry : platform::searchDirectory(pattern)) {
            if (!entry.isFolder) {
                platform::deleteFile(entry.name);
            }
        }
    }
}

void runBatchScript(ClientConnection& connection, const std::string& scriptPath,
                    std::string query) {
    if (connection.settings->scriptsEnabled == 0) {
        return;
    }
    std::string tag = nextRunTag();
    // A zero byte, decoded by the request reader from the target or here from the query, would
    // cut the query short unseen: where the system cannot pass one, it is refused as such.
    const std::string_view target = connection.head ? connection.head->target : std::string_view();
    const bool heldZero = (target.find('?') != std::string_view::npos &&
                           percentDecodingMeetsZero(target.substr(target.find('?')))) ||
                          percentDecodingMeetsZero(query);
    query = decodePercentEscapes(std::string_view(query).substr(query.empty() ? 0 : 1));
    const std::string passed = heldZero ? query + '\0' : query;
    if (!platform::reachesBatchFileIntact(passed, scriptPath)) {
        // The interpreter would cut the query short, or run part of it as a command.
        EventLog::write(formatText(text(TextId::BatchQueryRefused),
                                   {connection.addressText, escapeControlBytes(passed)}));
        sendBareStatus(connection, "400 Bad Request");
        return;
    }
    std::string outputFile = "BATtemp" + tag + ".htm";

    platform::ProcessLimits limits =
        scriptRunLimits(connection, connection.settings->timeoutSeconds.load());
    platform::ProcessRun run = platform::runBatchFileToFile(scriptPath, query, outputFile, limits);
    logCutRun(connection, run, limits, scriptPath);
    sendRunOutput(connection, run, outputFile);
    EventLog::reportLastFileError();
}

namespace {

std::int64_t pageTimeLimitMilliseconds(const ClientConnection& connection) {
    return std::int64_t{
               std::max(kScriptTimeLimitFloorSeconds, connection.settings->timeoutSeconds.load())} *
           1000;
}

}  // namespace

void runPhpScript(ClientConnection& connection, const std::string& scriptPath, std::string) {
    // An index page is known by its folder's URL path and its own name.
    std::string scriptName = connection.urlPath;
    if (scriptPath.ends_with("/index.php") && (scriptName.empty() || scriptName.back() == '/')) {
        scriptName += "index.php";
    }
    runGatewayPage(connection, scriptPath, scriptName, pageTimeLimitMilliseconds(connection));
}

void runRoutedPage(ClientConnection& connection, const PageRoute& route) {
    runGatewayPage(connection, route.scriptPath, route.scriptName,
                   pageTimeLimitMilliseconds(connection), route.pathInfo);
}

void runGatewayPage(ClientConnection& connection, const std::string& scriptPath,
                    const std::string& scriptName, std::int64_t timeLimitMilliseconds,
                    const std::string& pathInfo) {
    const RequestHead* head = requestHead(connection);
    // The body reader decoded a chunked body: the page sees its decoded length.
    std::int64_t bodyLength = connection.body.framing.kind == BodyFraming::Kind::Chunked
                                  ? connection.body.content.size()
                                  : (head != nullptr ? requestBodyLength(*head) : -2);
    if (head == nullptr || bodyLength == -2) {
        sendBareStatus(connection, "400 Bad Request");
        return;
    }

    BodySource body(connection.body.content);
    GatewayAnswer answer(connection);
    ErrorLines errors(connection);
    platform::ProcessStreams streams;
    GatewaySite site = gatewaySite(connection, scriptPath, scriptName);
    if (!pathInfo.empty()) {
        site.pathInfo = pathInfo;
        site.pathTranslated = platform::nativePath(connection.settings->rootFolder + pathInfo);
    }
    streams.environment = gatewayEnvironment(*head, site, bodyLength);
    if (bodyLength > 0) {
        streams.readInput = [&](char* buffer, std::size_t capacity) {
            return body.read(buffer, capacity);
        };
    }
    streams.takeOutput = [&](const char* data, std::size_t size) {
        return answer.take(std::string_view(data, size));
    };
    streams.sendKeptOutput = [&] { return answer.sendKept(); };
    streams.outputSocket = connection.socket;
    streams.takeError = [&](const char* data, std::size_t size) {
        errors.take(std::string_view(data, size));
    };
    platform::ProcessLimits limits;
    limits.timeLimitMilliseconds = timeLimitMilliseconds;
    limits.timeLimitFromLastProgress = true;
    limits.watchedSocket = connection.socket;  // while the page waits for a worker
    limits.runsOnWithoutClient = true;
    limits.keepRunning = keepRunningScripts;

    platform::ProcessRun run = runGatewayProgram(streams, limits);
    errors.finish();
    finishGatewayRun(connection, run, answer, scriptPath, timeLimitMilliseconds);
}

}  // namespace tolvex::core
