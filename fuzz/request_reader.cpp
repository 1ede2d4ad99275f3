// Fuzzes the whole request reader on a real socket: the input is what a client sends before it
// closes its side. The first receive must find a request there to answer, never one to wait
// for; the requests are taken from the front in turn, as long as each keeps the connection
// open, each leaving what follows for the next, its body taken whole; what the reader makes of
// each must be what the parsing makes of its text, ended at its first zero byte (refused where
// the framing rules refuse its head); a client that closes without sending anything, or before
// a body it announced, is let go at once with the nothing-sent outcome.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/client_connection.h"
#include "core/connection.h"
#include "core/request_head.h"
#include "core/server_settings.h"
#include "fuzz_check.h"

namespace {

using tolvex::core::ClientConnection;

bool sameFields(const ClientConnection& a, const ClientConnection& b) {
    return a.method == b.method && a.methodName == b.methodName && a.httpVersion == b.httpVersion &&
           a.urlPath == b.urlPath && a.requestPath == b.requestPath &&
           a.queryString == b.queryString && a.rangeStart == b.rangeStart &&
           a.rangeEnd == b.rangeEnd && a.suffixLength == b.suffixLength &&
           a.ifNoneMatch == b.ifNoneMatch && a.ifModifiedSince == b.ifModifiedSince &&
           a.ifRange == b.ifRange;
}

std::string wholeBody(const tolvex::core::BodyStore& content) {
    std::string bytes(static_cast<std::size_t>(content.size()), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        std::int64_t count =
            content.readAt(static_cast<std::int64_t>(got), bytes.data() + got, bytes.size() - got);
        TOLVEX_FUZZ_CHECK(count > 0);
        got += static_cast<std::size_t>(count);
    }
    return bytes;
}

bool setUp() {
    tolvex::core::setRootFolder("/srv/www");
    tolvex::core::ServerSettings& settings = tolvex::core::serverSettings();
    settings.sleepMilliseconds = 0;
    tolvex::core::serverState().running = 1;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = setUp();
    TOLVEX_FUZZ_CHECK(ready);
    int ends[2];
    TOLVEX_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0);
    // The whole input fits the socket's buffer (max_len stays far below it).
    TOLVEX_FUZZ_CHECK(size == 0 ||
                      ::send(ends[1], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size));
    ::shutdown(ends[1], SHUT_WR);

    ClientConnection received;
    received.socket = ends[0];
    std::string_view sent(reinterpret_cast<const char*>(data), size);
    tolvex::core::Arrival arrival = tolvex::core::receiveArrived(received);
    // The client has closed its side: a request to answer is there, or nothing (nothing sent,
    // or a body announced and never sent whole).
    TOLVEX_FUZZ_CHECK(arrival == tolvex::core::Arrival::Complete ||
                      arrival == tolvex::core::Arrival::NothingSent);
    TOLVEX_FUZZ_CHECK(size > 0 || arrival == tolvex::core::Arrival::NothingSent);
    // The requests are taken in turn as the server takes them: the next one while the
    // connection stays open, from the inbox, received on when it is not there whole. With the
    // client's side closed, no receive waits and no request is left to wait for. Each request
    // is checked to be the bytes that came next (its head, then its body as sent) for as long
    // as those are known here: up to a chunked body or a head that did not end.
    std::size_t offset = 0;
    bool tracked = true;
    while (arrival == tolvex::core::Arrival::Complete) {
        const tolvex::core::ReadResult outcome = tolvex::core::takeRequest(received);
        TOLVEX_FUZZ_CHECK(!received.receivedText.empty());
        TOLVEX_FUZZ_CHECK(received.receivedText.size() <= tolvex::core::kRequestCapacity);
        std::string_view text = received.receivedText;
        text = text.substr(0, text.find('\0'));
        // The parsing's verdict, unless the framing rules refused a head that parsed.
        ClientConnection parsed;
        tolvex::core::ReadResult expected = tolvex::core::parseRequest(parsed, text);
        if (expected == tolvex::core::ReadResult::Request && received.head &&
            !tolvex::core::requestFraming(*received.head).refusal.empty()) {
            expected = tolvex::core::ReadResult::Refused;
        }
        TOLVEX_FUZZ_CHECK(outcome == expected);
        TOLVEX_FUZZ_CHECK(sameFields(received, parsed));
        if (tracked) {
            std::string_view next = sent.substr(offset);
            TOLVEX_FUZZ_CHECK(next.starts_with(received.receivedText.substr(
                0, received.head ? received.head->bodyStart : received.receivedText.size())));
            const tolvex::core::RequestBody& body = received.body;
            tracked = received.head && body.state == tolvex::core::BodyState::Whole &&
                      body.framing.kind != tolvex::core::BodyFraming::Kind::Chunked;
            if (tracked) {
                std::string content = wholeBody(body.content);
                TOLVEX_FUZZ_CHECK(next.substr(received.head->bodyStart).starts_with(content));
                offset += received.head->bodyStart + content.size();
            }
        }
        if (!tolvex::core::keepsOpen(received)) {
            break;
        }
        arrival = tolvex::core::arrivedSoFar(received);
        if (arrival == tolvex::core::Arrival::Incomplete) {
            arrival = tolvex::core::receiveArrived(received);
        }
        TOLVEX_FUZZ_CHECK(arrival != tolvex::core::Arrival::Incomplete &&
                          arrival != tolvex::core::Arrival::TooSlow);
    }
    ::close(ends[0]);
    ::close(ends[1]);

    // Each request leaves what came after it, in order, for the next: nothing is lost, nothing
    // repeated.
    TOLVEX_FUZZ_CHECK(!tracked || sent.substr(offset).starts_with(received.inbox));
    return 0;
}
