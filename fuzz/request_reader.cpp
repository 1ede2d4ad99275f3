// Fuzzes the whole request reader on a real socket: the input is what a client sends before it
// closes its side. The reader must come back without waiting for the time-out; of the first
// 4095 bytes it takes the request at the front and leaves the rest for the next one, and what
// it makes of the request must be what the parsing makes of its bytes, ended at their first
// zero byte; a client that closes without sending anything is let go at once with the
// nothing-sent outcome.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/client_connection.h"
#include "core/connection.h"
#include "core/server_settings.h"
#include "fuzz_check.h"

namespace {

using tolvex::core::ClientConnection;

bool sameFields(const ClientConnection& a, const ClientConnection& b) {
    return a.method == b.method && a.methodName == b.methodName && a.urlPath == b.urlPath &&
           a.requestPath == b.requestPath && a.queryString == b.queryString &&
           a.rangeStart == b.rangeStart && a.suffixLength == b.suffixLength;
}

bool setUp() {
    tolvex::core::setRootFolder("/srv/www");
    tolvex::core::ServerSettings& settings = tolvex::core::serverSettings();
    // Longer than libFuzzer's -timeout, so a reader that waits for it is reported as a hang.
    settings.timeoutSeconds = 60;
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
    const tolvex::core::ReadResult outcome = tolvex::core::readRequest(received);
    ::close(ends[0]);
    ::close(ends[1]);
    if (size == 0) {
        TOLVEX_FUZZ_CHECK(outcome == tolvex::core::ReadResult::NothingSent);
        return 0;
    }

    // The reader takes the request at the front of what came and leaves the rest, in order, for
    // the next request: nothing is lost, nothing repeated.
    std::string_view sent(reinterpret_cast<const char*>(data), size);
    sent = sent.substr(0, tolvex::core::kRequestCapacity);
    TOLVEX_FUZZ_CHECK(received.receivedText + received.inbox == sent);
    TOLVEX_FUZZ_CHECK(!received.receivedText.empty());
    std::string_view text = received.receivedText;
    text = text.substr(0, text.find('\0'));
    ClientConnection parsed;
    TOLVEX_FUZZ_CHECK(outcome == tolvex::core::parseRequest(parsed, text));
    TOLVEX_FUZZ_CHECK(sameFields(received, parsed));
    return 0;
}
