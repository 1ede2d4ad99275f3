#include "core/body_reader.h"
#include "core/client_transport.h"

#include <algorithm>
#include <array>

#include "core/connection.h"
#include "core/outgoing_queue.h"
#include "core/script_runner.h"
#include "core/uploads.h"
#include "platform/clock.h"
#include "platform/file_error.h"

namespace tolvex::core {

namespace {

constexpr std::size_t kReceiveBlock = 64 * 1024;
// The most body bytes one call receives, so that one fast upload does not keep the other
// connections of its poller waiting; the rest is taken at the next call.
constexpr std::int64_t kMostPerCall = 1 << 20;

// Reads the framing and, for a body the client holds back until it is asked for, asks for it.
void beginBody(ClientConnection& connection) {
    RequestBody& body = connection.arrivingBody;
    const RequestHead& head = *connection.arrivingHead;
    body.begun = true;
    body.framing = bodyFraming(head);
    switch (body.framing.kind) {
        case BodyFraming::Kind::None:
            body.state = BodyState::Whole;
            return;
        case BodyFraming::Kind::Bad:
            body.state = BodyState::Malformed;
            return;
        case BodyFraming::Kind::Length:
            if (body.framing.length > requestBodyLimit(*connection.settings, head)) {
                body.state = BodyState::TooLarge;
                return;
            }
            body.left = body.framing.length;
            break;
        case BodyFraming::Kind::Chunked:
            break;
    }
    startPace(connection.pace, platform::elapsedMilliseconds());
    if (expectsContinue(head) && connection.inbox.size() == head.bodyStart) {
        sendOrQueue(connection, "HTTP/1.1 100 Continue\r\n\r\n");
    }
}

// Takes bytes of the body: of a Length body up to what is left, of a chunked one what its
// decoder uses, a chunked one TooLarge past limit. Returns how many of the bytes were used.
std::size_t takeBodyBytes(RequestBody& body, std::string_view bytes, std::int64_t limit) {
    if (body.framing.kind == BodyFraming::Kind::Length) {
        std::size_t count = static_cast<std::size_t>(
            std::min<std::int64_t>(body.left, static_cast<std::int64_t>(bytes.size())));
        if (!body.content.append(bytes.substr(0, count))) {
            body.state = BodyState::Unstorable;
            body.storeError = platform::lastFileError();
            return count;
        }
        body.left -= static_cast<std::int64_t>(count);
        if (body.left == 0) {
            body.state = BodyState::Whole;
        }
        return count;
    }
    std::string data;
    std::size_t used = 0;
    ChunkedDecoder::Status status = body.chunks.feed(bytes, &data, &used);
    if (body.chunks.announcedLength() > limit) {
        body.state = BodyState::TooLarge;
    } else if (!body.content.append(data)) {
        body.state = BodyState::Unstorable;
        body.storeError = platform::lastFileError();
    } else if (status == ChunkedDecoder::Status::Done) {
        body.state = BodyState::Whole;
    } else if (status == ChunkedDecoder::Status::Malformed) {
        body.state = BodyState::Malformed;
    }
    return used;
}

}  // namespace

void readArrivingBody(ClientConnection& connection, bool receive) {
    if (!connection.arrivingHead) {
        return;
    }
    RequestBody& body = connection.arrivingBody;
    if (!body.begun) {
        beginBody(connection);
    }
    std::string& inbox = connection.inbox;
    const std::size_t bodyStart = connection.arrivingHead->bodyStart;
    const std::int64_t limit = requestBodyLimit(*connection.settings, *connection.arrivingHead);
    if (body.state == BodyState::Coming && inbox.size() > bodyStart) {
        std::size_t used = takeBodyBytes(body, std::string_view(inbox).substr(bodyStart), limit);
        inbox.erase(bodyStart, used);
    }
    std::array<char, kReceiveBlock> block;
    std::int64_t received = 0;
    while (receive && body.state == BodyState::Coming && !connection.peerClosed &&
           received < kMostPerCall) {
        // A chunked body's end is known only once it has come: what follows it must still fit
        // the inbox.
        std::size_t wanted = body.framing.kind == BodyFraming::Kind::Length
                                 ? static_cast<std::size_t>(std::min<std::int64_t>(
                                       body.left, static_cast<std::int64_t>(block.size())))
                                 : kRequestCapacity;
        std::int64_t count = receiveFromClient(connection, block.data(), wanted);
        if (count == platform::kWouldBlock) {
            break;
        }
        if (count <= 0) {
            connection.peerClosed = true;
            break;
        }
        received += count;
        std::string_view bytes(block.data(), static_cast<std::size_t>(count));
        inbox.append(bytes.substr(takeBodyBytes(body, bytes, limit)));
        bool kept = keepsPace(connection.pace, count, platform::elapsedMilliseconds(),
                              std::int64_t{connection.settings->timeoutSeconds.load()} * 1000);
        if (!kept && body.state == BodyState::Coming) {
            body.tooSlow = true;
            break;
        }
    }
    if (body.state == BodyState::Coming && connection.peerClosed) {
        body.state = BodyState::CutShort;
    }
}

}  // namespace tolvex::core
