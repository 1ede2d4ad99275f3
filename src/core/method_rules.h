// The methods a file, a folder's index file or a listing answers: GET and HEAD, and POST as a
// GET with its body joined to the query; OPTIONS is told what those are; any other method a
// page would take is refused with what they are. Pages take every method (the page reads
// REQUEST_METHOD), so the dispatcher asks here only before it sends a file or a listing.
#pragma once

#include <string_view>

#include "core/client_connection.h"

namespace tolvex::core {

// The Allow line's value for a file, a folder or a listing.
inline constexpr std::string_view kFileMethods = "GET, HEAD, POST, OPTIONS";

// Answers a request whose method a file or a listing does not serve: OPTIONS with
// "204 No Content" and an Allow line, any other method with "405 Method Not Allowed" and the
// same line. True when it answered (the dispatcher then sends nothing more), false for GET,
// HEAD and POST. Worker thread; does not close the socket.
bool answerMethodFilesRefuse(ClientConnection& connection);

}  // namespace tolvex::core
