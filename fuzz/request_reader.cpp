// Fuzzes the whole request reader on a real socket: the input is what a client sends before it
// closes its side. The first receive must find a request there to answer, never one to wait
// for; the requests are taken from the front in turn, as long as each keeps the connection
// open, each leaving what follows for the next; what the reader makes of each must be what the
// parsing makes of its bytes, ended at their first zero byte; a client that closes without
// sending anything is let go at once with the nothing-sent outcome.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client_socket.h"
#include "core/client_connection.h"
#include "core/connection.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = tolvex::fuzz::setUpServing();
    TOLVEX_FUZZ_CHECK(ready);
    const tolvex::fuzz::SentBytes sent(std::string_view(reinterpret_cast<const char*>(data), size));

    ClientConnection received;
    received.socket = sent.serverEnd();
    tolvex::core::Arrival arrival = tolvex::core::receiveArrived(received);
    TOLVEX_FUZZ_CHECK(arrival == (size == 0 ? tolvex::core::Arrival::NothingSent
                                            : tolvex::core::Arrival::Complete));
    // The requests are taken in turn as the server takes them, while each keeps the
    // connection open.
    std::string taken;
    while (arrival == tolvex::core::Arrival::Complete) {
        const tolvex::core::ReadResult outcome = tolvex::core::takeRequest(received);
        TOLVEX_FUZZ_CHECK(!received.receivedText.empty());
        taken += received.receivedText;
        std::string_view text = received.receivedText;
        text = text.substr(0, text.find('\0'));
        ClientConnection parsed;
        // A head the framing rules refuse is read as any other, then refused whole.
        const bool refused = outcome == tolvex::core::ReadResult::Refused;
        TOLVEX_FUZZ_CHECK(!refused || !tolvex::core::keepsOpen(received));
        TOLVEX_FUZZ_CHECK((refused ? tolvex::core::ReadResult::Request : outcome) ==
                          tolvex::core::parseRequest(parsed, text));
        TOLVEX_FUZZ_CHECK(sameFields(received, parsed));
        if (!tolvex::core::keepsOpen(received)) {
            break;
        }
        arrival = tolvex::fuzz::nextArrival(received);
    }

    // Each request leaves what came after it, in order, for the next: nothing is lost, nothing
    // repeated.
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TOLVEX_FUZZ_CHECK(bytes.starts_with(taken + received.inbox));
    return 0;
}
