#include "core/fastcgi_exchange.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/before_blocking.h"
#include "platform/clock.h"

namespace tolvex::core {

namespace {

// The longest wait between two looks at the limits.
constexpr std::int64_t kLongestWaitMilliseconds = 50;
// Receives in one pass before the limits are looked at again, so that an application that
// writes without pause cannot keep them from being checked.
constexpr int kReceivesPerPass = 16;
constexpr std::size_t kReceiveChunk = 64 * 1024;

class Exchange {
public:
    Exchange(platform::Socket application, const FastCgiRequest& request,
             const platform::ProcessStreams& streams, const platform::ProcessLimits& limits)
        : m_application(application),
          m_request(request),
          m_streams(streams),
          m_limits(limits),
          m_decoder(request.requestId) {}

    FastCgiExchangeResult run() {
        platform::setNonBlocking(m_application, true);
        appendBeginRequest(m_outgoing, m_request.requestId, m_request.keepConnection);
        if (m_streams.environment) {
            appendParams(m_outgoing, m_request.requestId, *m_streams.environment);
        } else {
            appendParams(m_outgoing, m_request.requestId, {});
        }
        m_inputDone = !m_streams.readInput;
        if (m_inputDone) {
            appendStream(m_outgoing, FastCgiRecordType::Stdin, m_request.requestId, {});
        }
        m_lastProgress = platform::elapsedMilliseconds();
        for (;;) {
            bool progressed = false;
            if (std::optional<FastCgiEnd> end = feedInput()) {
                return abort(*end);
            }
            if (!m_sendBroken) {
                m_sendBroken = !sendPending(&progressed);
            }
            takeApplicationErrors(kReceivesPerPass);
            if (std::optional<FastCgiEnd> end = receive(&progressed)) {
                return *end == FastCgiEnd::OutputRefused ? abort(*end) : ended(*end);
            }
            if (std::optional<FastCgiEnd> end = sendKeptOutput()) {
                return abort(*end);
            }
            if (progressed && m_limits.timeLimitFromLastProgress) {
                m_lastProgress = platform::elapsedMilliseconds();
            }
            if (std::optional<FastCgiEnd> end = limitReached()) {
                return abort(*end);
            }
            wait();
        }
    }

private:
    // Takes the next pieces of the body once those before them are sent, so that at most two
    // records of it are held here. The first piece goes out with the parameters, and the end of
    // the body with its last piece when the source already knows it: php-cgi runs a page as soon
    // as the parameters are whole and may end the request once it has read CONTENT_LENGTH bytes,
    // before a record sent later arrives, which would then be left on the kept connection.
    std::optional<FastCgiEnd> feedInput() {
        m_inputWaiting = false;
        if (m_inputDone || m_bodyHeld || m_sendBroken) {
            return std::nullopt;
        }
        m_input.resize(kFastCgiRecordContentLimit);
        for (int piece = 0; piece < 2 && !m_inputDone; ++piece) {
            std::int64_t count = m_streams.readInput(m_input.data(), m_input.size());
            if (count == platform::kInputFailed) {
                return FastCgiEnd::InputFailed;
            }
            if (count == platform::kInputPending) {
                m_inputWaiting = !m_bodyHeld;
                break;
            }
            std::size_t size = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
            m_inputDone = size == 0;
            appendStream(m_outgoing, FastCgiRecordType::Stdin, m_request.requestId,
                         std::string_view(m_input.data(), std::min(size, m_input.size())));
            m_bodyHeld = true;
        }
        return std::nullopt;
    }

    // Sends what the socket takes now; false when the connection is broken for sending.
    bool sendPending(bool* progressed) {
        while (m_sent < m_outgoing.size()) {
            std::int64_t count = platform::sendSome(m_application, m_outgoing.data() + m_sent,
                                                    m_outgoing.size() - m_sent);
            if (count == platform::kSocketFailed) {
                return false;
            }
            if (count <= 0) {
                return true;
            }
            m_sent += static_cast<std::size_t>(count);
            *progressed = true;
        }
        m_outgoing.clear();
        m_sent = 0;
        m_bodyHeld = false;
        return true;
    }

    // Takes what arrived and hands it on; the end it found, if any.
    std::optional<FastCgiEnd> receive(bool* progressed) {
        m_chunk.resize(kReceiveChunk);
        for (int pass = 0; pass < kReceivesPerPass; ++pass) {
            std::int64_t count =
                platform::receiveSome(m_application, m_chunk.data(), m_chunk.size());
            if (count == platform::kWouldBlock) {
                return std::nullopt;
            }
            if (count <= 0) {
                return FastCgiEnd::ApplicationClosed;
            }
            m_events.clear();
            FastCgiDecodeError error = m_decoder.feed(
                std::string_view(m_chunk.data(), static_cast<std::size_t>(count)), m_events);
            for (const FastCgiEvent& event : m_events) {
                if (event.kind == FastCgiEventKind::Stdout) {
                    *progressed = true;
                    if (m_streams.takeOutput &&
                        !m_streams.takeOutput(event.bytes.data(), event.bytes.size())) {
                        return FastCgiEnd::OutputRefused;
                    }
                } else if (event.kind == FastCgiEventKind::Stderr && m_streams.takeError) {
                    m_streams.takeError(event.bytes.data(), event.bytes.size());
                } else if (event.kind == FastCgiEventKind::EndRequest) {
                    m_result.appStatus = event.appStatus;
                    m_result.protocolStatus = event.protocolStatus;
                }
            }
            if (m_decoder.ended()) {
                m_endedCleanly = error == FastCgiDecodeError::None && m_decoder.betweenRecords();
                return FastCgiEnd::Finished;
            }
            if (error != FastCgiDecodeError::None) {
                return FastCgiEnd::ProtocolBroken;
            }
        }
        return std::nullopt;
    }

    // Hands on what the application wrote to its own standard error, at most chunks receives.
    void takeApplicationErrors(int chunks) {
        if (m_request.applicationErrors == platform::kInvalidSocket) {
            return;
        }
        m_chunk.resize(kReceiveChunk);
        for (int pass = 0; pass < chunks; ++pass) {
            std::int64_t count =
                platform::receiveSome(m_request.applicationErrors, m_chunk.data(), m_chunk.size());
            if (count <= 0) {
                return;
            }
            if (m_streams.takeError) {
                m_streams.takeError(m_chunk.data(), static_cast<std::size_t>(count));
            }
        }
    }

    // Sends on the output the answer's taker kept for a client slow to take it; the end it
    // found, if it cannot be sent.
    std::optional<FastCgiEnd> sendKeptOutput() {
        m_outputKept = false;
        if (!m_streams.sendKeptOutput) {
            return std::nullopt;
        }
        switch (m_streams.sendKeptOutput()) {
            case platform::OutputKept::None:
                return std::nullopt;
            case platform::OutputKept::Pending:
                m_outputKept = true;
                return std::nullopt;
            case platform::OutputKept::Failed:
                break;
        }
        return FastCgiEnd::OutputRefused;
    }

    // The limits' verdict; nothing while the request may go on.
    std::optional<FastCgiEnd> limitReached() const {
        if (m_limits.keepRunning && !m_limits.keepRunning()) {
            return FastCgiEnd::Stopped;
        }
        if (m_limits.timeLimitMilliseconds >= 0 &&
            platform::elapsedMilliseconds() - m_lastProgress >= m_limits.timeLimitMilliseconds) {
            return FastCgiEnd::TimedOut;
        }
        if (m_limits.watchedSocket != platform::kInvalidSocket && !m_limits.runsOnWithoutClient &&
            platform::peerHasGone(m_limits.watchedSocket)) {
            return FastCgiEnd::ClientGone;
        }
        return std::nullopt;
    }

    // Until the application sends or takes more, the body's source has more, or the limits are
    // due for a look.
    void wait() {
        if (!m_inputDone && !m_inputWaiting && !m_bodyHeld && !m_sendBroken) {
            return;  // the body's source may have more at once
        }
        if (!m_blocked) {
            platform::runBeforeBlocking();  // the exchange may hold this thread a long time
            m_blocked = true;
        }
        std::int64_t timeout = kLongestWaitMilliseconds;
        if (m_limits.timeLimitMilliseconds >= 0) {
            std::int64_t left =
                m_limits.timeLimitMilliseconds - (platform::elapsedMilliseconds() - m_lastProgress);
            timeout = std::clamp<std::int64_t>(left, 0, timeout);
        }
        platform::SocketWait entries[4];
        entries[0].socket = m_application;
        entries[0].forReading = true;
        entries[0].forWriting = !m_outgoing.empty() && !m_sendBroken;
        if (m_inputWaiting) {
            entries[1].socket = m_streams.inputSocket;
            entries[1].forReading = true;
        }
        entries[2].socket = m_request.applicationErrors;
        entries[2].forReading = true;
        if (m_outputKept) {
            entries[3].socket = m_streams.outputSocket;
            entries[3].forWriting = true;
        }
        platform::waitForAny(entries, 4, timeout);
    }

    FastCgiExchangeResult ended(FastCgiEnd end) {
        // Bounded: a process the page left behind may write there without end.
        takeApplicationErrors(kReceivesPerPass * 4);
        m_result.end = end;
        m_result.connectionReusable =
            end == FastCgiEnd::Finished && m_request.keepConnection && m_endedCleanly &&
            m_result.protocolStatus == FastCgiProtocolStatus::RequestComplete && m_inputDone &&
            m_outgoing.empty() && !m_sendBroken;
        return m_result;
    }

    // The abort follows whatever record was partly sent, so that the stream stays whole.
    FastCgiExchangeResult abort(FastCgiEnd end) {
        appendAbortRequest(m_outgoing, m_request.requestId);
        if (!m_sendBroken) {
            bool ignored = false;
            sendPending(&ignored);
        }
        m_result.end = end;
        m_result.connectionReusable = false;
        return m_result;
    }

    platform::Socket m_application;
    const FastCgiRequest& m_request;
    const platform::ProcessStreams& m_streams;
    const platform::ProcessLimits& m_limits;
    FastCgiDecoder m_decoder;
    FastCgiExchangeResult m_result;
    std::string m_outgoing;  // records not yet sent whole, from m_sent on
    std::size_t m_sent = 0;
    bool m_sendBroken = false;
    bool m_inputDone = false;
    bool m_inputWaiting = false;
    bool m_bodyHeld = false;    // a piece of the body waits in m_outgoing
    bool m_outputKept = false;  // the answer's taker keeps output for a slow client
    bool m_endedCleanly = false;
    bool m_blocked = false;
    std::int64_t m_lastProgress = 0;
    std::vector<char> m_input;
    std::vector<char> m_chunk;
    std::vector<FastCgiEvent> m_events;
};

}  // namespace

FastCgiExchangeResult runFastCgiExchange(platform::Socket application,
                                         const FastCgiRequest& request,
                                         const platform::ProcessStreams& streams,
                                         const platform::ProcessLimits& limits) {
    return Exchange(application, request, streams, limits).run();
}

}  // namespace tolvex::core
