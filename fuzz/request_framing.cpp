// Fuzzes the framing of pipelined requests: the input describes a few requests (a method, a
// version, how the Host and Content-Length lines are written, header lines and a body of the
// input's own bytes), which are sent one after the other on a real socket and taken in turn
// through receiveArrived and takeRequest, as a kept connection takes them. Each request taken
// starts where the last one ended, and what was taken, what is left in the inbox and what never
// left the socket add up to the bytes sent, in order. A connection is kept only after a head
// that a strict reference reader, written here from the rules without the server's code, frames
// alike, its body exactly the length it announces; whatever that reader refuses the server
// refuses too; and a run of well-formed requests is taken request by request, as they were
// written.
#include <sys/socket.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client_socket.h"
#include "core/client_connection.h"
#include "core/connection.h"
#include "core/request_head.h"
#include "fuzz_check.h"

namespace {

using tolvex::core::ClientConnection;

struct BuiltRequest {
    std::string bytes;
    bool wellFormed = false;  // framed beyond doubt: the server must take it whole, alone
};

// One request from the fuzzer's choices. The well-formed ones use CR LF or LF lines, HTTP/1.0
// or 1.1, one Host (always on 1.1) and one Content-Length that is the body's, or none with no
// body; everything else may go wrong on purpose.
BuiltRequest buildRequest(FuzzedDataProvider& input) {
    static constexpr std::string_view kMethods[] = {"GET", "POST", "HEAD", "PUT"};
    static constexpr std::string_view kVersions[] = {"HTTP/1.1", "HTTP/1.0", "HTTP/9.9", "HTTP/1",
                                                     "http/1.1"};
    enum class Length { Right, None, OneMore, Twice, BlankBeforeColon, Folded, WithChunks };
    static constexpr Length kLengths[] = {
        Length::Right,  Length::None,      Length::OneMore, Length::Twice, Length::BlankBeforeColon,
        Length::Folded, Length::WithChunks};
    const std::string_view method = input.PickValueInArray(kMethods);
    const std::string_view version = input.PickValueInArray(kVersions);
    const Length length = input.PickValueInArray(kLengths);
    const bool lfOnly = input.ConsumeBool();
    const int hosts = input.ConsumeIntegralInRange(0, 2);
    const std::string extraLines = input.ConsumeRandomLengthString(300);
    const std::string body = input.ConsumeRandomLengthString(600);
    const std::string end = lfOnly ? "\n" : "\r\n";

    BuiltRequest built;
    std::string& text = built.bytes;
    text.append(method).append(" /a.txt ").append(version).append(end);
    for (int i = 0; i < hosts; ++i) {
        text.append("Host: example.org").append(end);
    }
    // The extra lines as given, each ended: they may hold anything, the framing included.
    if (!extraLines.empty()) {
        text.append(extraLines).append(end);
    }
    const std::string count = std::to_string(body.size());
    switch (length) {
        case Length::Right:
            text.append("Content-Length: ").append(count).append(end);
            break;
        case Length::None:
            break;
        case Length::OneMore:
            text.append("Content-Length: ").append(std::to_string(body.size() + 1)).append(end);
            break;
        case Length::Twice:
            text.append("Content-Length: ").append(count).append(end);
            text.append("content-length: ").append(count).append(end);
            break;
        case Length::BlankBeforeColon:
            text.append("Content-Length : ").append(count).append(end);
            break;
        case Length::Folded:
            text.append("Content-Length: 0").append(end).append(" ").append(count).append(end);
            break;
        case Length::WithChunks:
            text.append("Transfer-Encoding: chunked").append(end);
            break;
    }
    text.append(end);
    if (length != Length::None) {
        text.append(body);
    }
    built.wellFormed = extraLines.empty() && method != "PUT" &&
                       (version == "HTTP/1.1" ? hosts == 1 : version == "HTTP/1.0" && hosts <= 1) &&
                       (length == Length::Right || (length == Length::None && body.empty()));
    return built;
}

bool isTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

// What the strict reference makes of a head.
struct ReferenceFraming {
    enum class Verdict { Refused, Unframed, Framed } verdict = Verdict::Refused;
    std::int64_t length = 0;  // when Framed: the body's length (0 without one)
};

// The strict reference: how a reader going by the rules alone frames the head at the start of
// text. Refused for a line holding a CR or a zero byte, a field line that is not a token, a
// colon and a value (a fold among them), a version that is not HTTP/1.<digit>, two Hosts or
// none on 1.1, a Content-Length that is not a number below 2^62 or two of them; Unframed for a
// Transfer-Encoding (chunks: their end is not told here) or a head without its end. The head
// ends at the first line after the request line that is empty once one CR before its LF is
// dropped.
ReferenceFraming referenceFraming(std::string_view text) {
    using Verdict = ReferenceFraming::Verdict;
    std::size_t at = 0;
    std::vector<std::string_view> lines;
    for (;;) {
        std::size_t lf = text.find('\n', at);
        if (lf == std::string_view::npos) {
            return {Verdict::Unframed};
        }
        std::string_view line = text.substr(at, lf - at);
        at = lf + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() && !lines.empty()) {
            break;
        }
        lines.push_back(line);
    }
    int hosts = 0;
    int lengths = 0;
    bool chunks = false;
    std::int64_t length = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.find('\r') != std::string_view::npos ||
            line.find('\0') != std::string_view::npos) {
            return {Verdict::Refused};
        }
        if (i == 0) {
            std::size_t blank = line.rfind(' ');
            std::string_view version =
                blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
            if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' ||
                version[7] > '9') {
                return {Verdict::Refused};
            }
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) {
            return {Verdict::Refused};
        }
        std::string_view name = line.substr(0, colon);
        for (char c : name) {
            if (!isTokenCharacter(c)) {
                return {Verdict::Refused};  // a blank or a fold among them
            }
        }
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        if (sameLetters(name, "Host")) {
            ++hosts;
        } else if (sameLetters(name, "Transfer-Encoding")) {
            chunks = true;
        } else if (sameLetters(name, "Content-Length")) {
            ++lengths;
            if (value.empty() || value.size() > 19) {
                return {Verdict::Refused};
            }
            length = 0;
            for (char c : value) {
                if (c < '0' || c > '9' || length > ((std::int64_t{1} << 62) - 1 - (c - '0')) / 10) {
                    return {Verdict::Refused};
                }
                length = length * 10 + (c - '0');
            }
        }
    }
    const bool http10 = lines[0].ends_with("HTTP/1.0");
    if (lengths > 1 || hosts > 1 || (hosts == 0 && !http10)) {
        return {Verdict::Refused};
    }
    if (chunks) {
        return {Verdict::Unframed};
    }
    return {Verdict::Framed, length};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = tolvex::fuzz::setUpServing();
    TOLVEX_FUZZ_CHECK(ready);
    FuzzedDataProvider input(data, size);
    std::vector<BuiltRequest> requests;
    std::string sent;
    for (int count = input.ConsumeIntegralInRange(1, 6); count > 0; --count) {
        requests.push_back(buildRequest(input));
        sent += requests.back().bytes;
    }
    // At most 6 requests of about 1 KiB: far below the socket's buffer.
    const tolvex::fuzz::SentBytes socket(sent);

    ClientConnection connection;
    connection.socket = socket.serverEnd();
    tolvex::core::Arrival arrival = tolvex::core::receiveArrived(connection);
    // A client that closes before the body its first request announced has sent nothing to
    // answer; a well-formed first request always arrives whole.
    if (arrival == tolvex::core::Arrival::NothingSent) {
        TOLVEX_FUZZ_CHECK(!requests.front().wellFormed);
        return 0;
    }
    TOLVEX_FUZZ_CHECK(arrival == tolvex::core::Arrival::Complete);
    std::string taken;
    // Requests that came first whole within the first receive, all well-formed so far: each is
    // taken exactly as it was written.
    std::size_t built = 0;
    std::size_t builtBytes = 0;
    bool exactSoFar = true;
    while (arrival == tolvex::core::Arrival::Complete) {
        const tolvex::core::ReadResult outcome = tolvex::core::takeRequest(connection);
        const std::string& text = connection.receivedText;
        TOLVEX_FUZZ_CHECK(!text.empty());
        taken += text;
        TOLVEX_FUZZ_CHECK(sent.starts_with(taken));

        const ReferenceFraming reference = referenceFraming(text);
        using Verdict = ReferenceFraming::Verdict;
        // A head the reference refuses is refused, unless it had not ended within the inbox.
        if (reference.verdict == Verdict::Refused && connection.head) {
            TOLVEX_FUZZ_CHECK(!connection.framing.refusal.empty());
        }
        if (tolvex::core::keepsOpen(connection)) {
            TOLVEX_FUZZ_CHECK(outcome == tolvex::core::ReadResult::Request);
            TOLVEX_FUZZ_CHECK(connection.framing.refusal.empty());
            TOLVEX_FUZZ_CHECK(reference.verdict == Verdict::Framed);
            TOLVEX_FUZZ_CHECK(connection.head.has_value());
            TOLVEX_FUZZ_CHECK(static_cast<std::int64_t>(text.size()) ==
                              static_cast<std::int64_t>(connection.head->bodyStart) +
                                  reference.length);
        }
        exactSoFar = exactSoFar && built < requests.size() && requests[built].wellFormed;
        if (exactSoFar) {
            builtBytes += requests[built].bytes.size();
            if (builtBytes <= tolvex::core::kRequestCapacity) {
                TOLVEX_FUZZ_CHECK(text == requests[built].bytes);
                TOLVEX_FUZZ_CHECK(outcome == tolvex::core::ReadResult::Request);
            }
        }
        ++built;
        if (!tolvex::core::keepsOpen(connection)) {
            break;
        }
        arrival = tolvex::fuzz::nextArrival(connection);
    }
    // What never left the socket, after what was taken and what waits in the inbox; when the
    // client closed within a body, or the last body was chunks (decoded, or refused after some
    // were read), what the body reader had of it lies between them.
    std::string rest;
    char buffer[4096];
    for (ssize_t count; (count = ::recv(socket.serverEnd(), buffer, sizeof buffer, 0)) > 0;) {
        rest.append(buffer, static_cast<std::size_t>(count));
    }
    if (arrival == tolvex::core::Arrival::NothingSent ||
        connection.body.framing.kind == tolvex::core::BodyFraming::Kind::Chunked) {
        TOLVEX_FUZZ_CHECK(sent.starts_with(taken) && sent.ends_with(connection.inbox + rest));
    } else {
        TOLVEX_FUZZ_CHECK(taken + connection.inbox + rest == sent);
    }
    return 0;
}
