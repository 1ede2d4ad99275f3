// A request's body: how its head frames it, and the body itself as the body reader takes it in
// (request_reader.cpp), whole before the request is served: in memory while small, in a private
// spool file beyond.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/chunked_body.h"
#include "core/request_head.h"
#include "platform/spool_file.h"

namespace tolvex::core {

// A body held in memory up to this size; a longer one goes to a spool file.
inline constexpr std::size_t kBodyInMemoryBytes = 64 * 1024;

// Where the serving core's spool files are made, for the moment of their creation: the working
// folder. removeStaleRunFiles removes one a crash left at that very moment.
inline constexpr std::string_view kSpoolFilePrefix = "SPOOLtemp";
inline constexpr std::string_view kSpoolFileSuffix = ".tmp";

// A new spool file under a name no other run of the program gives (see nextRunTag). Closed,
// with the thread's last file error set, when it cannot be made. Any thread.
platform::SpoolFile createSpoolFile();

// The bytes of a body in order: in memory while they stay within kBodyInMemoryBytes, else in a
// spool file (written in blocks of that size). Move-only. Whoever holds the connection.
class BodyStore {
public:
    // Adds bytes at the end. False when the spool file could not be made or written (the bytes
    // are then not added).
    bool append(std::string_view bytes);
    std::int64_t size() const { return m_spool.size() + static_cast<std::int64_t>(m_held.size()); }
    // Reads up to capacity bytes at offset: the count, 0 at the end, -1 when the spool file
    // could not be read.
    std::int64_t readAt(std::int64_t offset, char* buffer, std::size_t capacity) const;
    void clear();

private:
    std::string m_held;  // the whole body, or once it is spooled what waits to be written
    platform::SpoolFile m_spool;
};

// How a head frames its body.
struct BodyFraming {
    enum class Kind {
        None,     // no body
        Length,   // Content-Length bytes
        Chunked,  // Transfer-Encoding: chunked (HTTP/1.1)
        Bad,      // a bad Content-Length, two that disagree, both fields, another coding
    };
    Kind kind = Kind::None;
    std::int64_t length = 0;  // for Length, above 0
};

// The framing of a request's body from its head, as the framing rules (requestFraming) judge it:
// Bad for a head they refuse (its refusal is answered when the request is taken, and nothing of
// its body is read), Chunked for a final "chunked" coding, Length for a Content-Length above 0,
// None otherwise. Pure.
BodyFraming bodyFraming(const RequestHead& head);

// Where a request's body stands.
enum class BodyState {
    Coming,      // still arriving
    Whole,       // all of it came (an empty one when none was announced)
    TooLarge,    // announced or decoded past kPageBodyLimitBytes: no more of it is read (413)
    Malformed,   // its framing is Bad, or its chunks are malformed (400)
    Unstorable,  // it could not be stored (503)
    CutShort,    // the client closed its side before the body was whole: no request
};

// The body of a request, read by the body reader once the request's head has ended.
struct RequestBody {
    bool begun = false;  // its framing was read from the head
    BodyFraming framing;
    BodyState state = BodyState::Coming;
    std::int64_t left = 0;  // of a Length body, the bytes still to come
    ChunkedDecoder chunks;  // of a Chunked body
    BodyStore content;      // decoded
    bool tooSlow = false;   // it came slower than the minimum rate
    // Why it could not be stored (a file error number): the thread that answers the request is
    // not always the one that read its body, and file errors are kept per thread.
    int storeError = 0;
};

}  // namespace tolvex::core
