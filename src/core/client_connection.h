// One accepted client: the value its worker owns from the accept to the closed socket.
#pragma once

#include <cstdint>
#include <string>

#include "core/server_settings.h"
#include "platform/net.h"

namespace tolvex::core {

enum class RequestMethod { Get, Post, Head, Other };

struct ClientConnection {
    platform::Socket socket = platform::kInvalidSocket;
    // The settings the connection is served under: the snapshot the Server took at Start
    // (connectionWorker sets it), which outlives the connection. A connection built elsewhere
    // (a test, a fuzz target) reads the process-wide record.
    const ServerSettings* settings = &serverSettings();
    std::string addressText;         // dotted IPv4 address, at most 15 characters
    std::int64_t rangeStart = -1;    // A of "Range: bytes=A-" or "bytes=A-B"; -1: no range
    std::int64_t rangeEnd = -1;      // B of "Range: bytes=A-B" (B >= A); -1: to the last byte
    std::int64_t suffixLength = -1;  // N of "Range: bytes=-N" (N > 0); -1: not a suffix range
    // The conditions of the request as sent (empty: not asked), which the response writer holds
    // against the file's validators.
    std::string ifNoneMatch;
    std::string ifModifiedSince;
    std::string ifRange;
    RequestMethod method = RequestMethod::Get;
    std::string methodName;   // the request's first word, for the log of other methods
    std::string urlPath;      // the decoded request path before the join, without query
    std::string workingPath;  // the local path cut to 256 characters; what dispatch uses
    std::string requestPath;  // the local path the reader produced, at most 1023
    std::string queryString;  // empty or from the first "?", POST body appended
    // The bytes the reader received, as they came: the request line, the header lines and the
    // start of the body. The PHP runner reads the request back from them.
    std::string receivedText;
};

}  // namespace tolvex::core
