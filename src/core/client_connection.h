// One accepted client: the value its worker owns from the accept to the closed socket.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/net.h"

namespace tolvex::core {

enum class RequestMethod { Get, Post, Head, Other };

struct ClientConnection {
    platform::Socket socket = platform::kInvalidSocket;
    std::string addressText;         // dotted IPv4 address, at most 15 characters
    std::int64_t rangeStart = -1;    // N of "Range: bytes=N-"; -1: no range asked for
    std::int64_t suffixLength = -1;  // N of "Range: bytes=-N" (N > 0); -1: not a suffix range
    RequestMethod method = RequestMethod::Get;
    std::string methodName;   // the request's first word, for the log of other methods
    std::string urlPath;      // the decoded request path before the join, without query
    std::string workingPath;  // the outcome cut to 256 characters; what dispatch uses
    std::string requestPath;  // the local path the reader produced, at most 1023
    std::string queryString;  // empty or from the first "?", POST body appended
    // The bytes the reader received, as they came: the request line, the header lines and the
    // start of the body. The PHP runner reads the request back from them.
    std::string receivedText;
    // Run once before the worker first waits (for the client, its socket, a pause or a
    // script), else once the answer is sent; reading served files and folders does not count.
    // The accept loop uses it when it serves a client on its own thread: it must move on to
    // another thread before anything could hold it up.
    std::function<void()> beforeFirstWait;
};

// Runs and clears the connection's beforeFirstWait, if any. The worker's thread.
inline void runBeforeFirstWait(ClientConnection& connection) {
    if (connection.beforeFirstWait) {
        std::function<void()> once = std::move(connection.beforeFirstWait);
        connection.beforeFirstWait = nullptr;
        once();
    }
}

}  // namespace tolvex::core
