// Fuzzes the gateway pieces of a PHP run: the header block a page prints, read into the head
// of the answer, and a request head parsed and read into the page's environment. The input is split
// at its first zero byte: the page's output before it, the request text after it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/cgi_request.h"
#include "fuzz_check.h"

namespace {

using namespace tolvex::core;

bool isStatusLine(std::string_view line) {
    if (!line.starts_with("HTTP/1.1 ") || line.size() < 13) {
        return false;
    }
    std::string_view code = line.substr(9, 3);
    return std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           code >= "200" && code <= "599" && line[12] == ' ';
}

void checkAnswerHead(std::string_view output) {
    GatewayHead head;
    std::size_t bodyStart = 0;
    GatewayHeadRead read = parseGatewayHead(output, &head, &bodyStart);
    if (read != GatewayHeadRead::Complete) {
        if (read == GatewayHeadRead::Incomplete) {
            TOLVEX_FUZZ_CHECK(output.size() < kGatewayHeadCapacity);
        }
        return;
    }
    TOLVEX_FUZZ_CHECK(bodyStart > 0 && bodyStart <= output.size());
    TOLVEX_FUZZ_CHECK(bodyStart <= kGatewayHeadCapacity);
    TOLVEX_FUZZ_CHECK(output[bodyStart - 1] == '\n');
    // Any shorter part of the block is not yet a block.
    std::size_t half = (bodyStart - 1) / 2;
    GatewayHead partial;
    std::size_t ignored = 0;
    TOLVEX_FUZZ_CHECK(parseGatewayHead(output.substr(0, half), &partial, &ignored) !=
                      GatewayHeadRead::Complete);

    // The answer's head: CR LF lines only, a status line, the closing empty line once, at the
    // end; none of the server's own fields from the page; one Content-Length, the server's.
    std::string text = gatewayAnswerHead(head, 7);
    TOLVEX_FUZZ_CHECK(text.ends_with("\r\nConnection: close\r\n\r\n"));
    TOLVEX_FUZZ_CHECK(text.find("\r\n\r\n") == text.size() - 4);
    std::size_t at = 0;
    int lengths = 0;
    bool first = true;
    while (at < text.size() - 2) {
        std::size_t end = text.find("\r\n", at);
        TOLVEX_FUZZ_CHECK(end != std::string::npos);
        std::string_view line = std::string_view(text).substr(at, end - at);
        for (char c : line) {
            auto byte = static_cast<unsigned char>(c);
            TOLVEX_FUZZ_CHECK((byte >= 32 && byte != 127) || c == '\t');
        }
        if (first) {
            TOLVEX_FUZZ_CHECK(isStatusLine(line));
            first = false;
        } else {
            std::size_t colon = line.find(':');
            TOLVEX_FUZZ_CHECK(colon != std::string_view::npos && colon > 0);
            std::string name(line.substr(0, colon));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
            TOLVEX_FUZZ_CHECK(name != "transfer-encoding" && name != "status");
            lengths += name == "content-length";
        }
        at = end + 2;
    }
    TOLVEX_FUZZ_CHECK(lengths == 1);
}

void checkEnvironment(std::string_view request) {
    // The parse and the end the framing looks for agree: the head ends at the same byte, or
    // has not ended for both.
    RequestHead head;
    const std::size_t end = requestHeadEnd(request);
    if (!parseRequestHead(request, &head)) {
        TOLVEX_FUZZ_CHECK(end == std::string_view::npos);
        return;
    }
    TOLVEX_FUZZ_CHECK(head.bodyStart == end && end <= request.size());
    // The server's password accepted, and TLS, for some inputs: the page then never sees the
    // Authorization field.
    const bool authenticated = request.size() % 2 == 1;
    GatewaySite site{"/srv/www/p.php",
                     "/p.php",
                     "/srv/www",
                     "tolvex",
                     "127.0.0.1",
                     80,
                     "10.0.0.1",
                     4000,
                     authenticated ? "anne" : "",
                     request.size() % 4 >= 2,
                     "/more/path",
                     "/srv/www/more/path"};
    std::set<std::string> names;
    for (const std::string& entry : gatewayEnvironment(head, site, requestBodyLength(head))) {
        std::size_t equals = entry.find('=');
        TOLVEX_FUZZ_CHECK(equals != std::string::npos && equals > 0);
        std::string name = entry.substr(0, equals);
        TOLVEX_FUZZ_CHECK(std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        }));
        TOLVEX_FUZZ_CHECK(names.insert(name).second);
        TOLVEX_FUZZ_CHECK(name != "HTTP_PROXY" && name != "HTTP_CONTENT_LENGTH" &&
                          name != "HTTP_CONTENT_TYPE" && name != "HTTP_TRANSFER_ENCODING");
        if (name.starts_with("HTTP_")) {
            // A field's value never holds a control byte but the tab.
            for (char c : std::string_view(entry).substr(equals + 1)) {
                auto byte = static_cast<unsigned char>(c);
                TOLVEX_FUZZ_CHECK((byte >= 32 && byte != 127) || c == '\t');
            }
        }
        TOLVEX_FUZZ_CHECK(entry.find('\0') == std::string::npos);
    }
    TOLVEX_FUZZ_CHECK(names.count("REDIRECT_STATUS") == 1 && names.count("SCRIPT_FILENAME") == 1);
    TOLVEX_FUZZ_CHECK(!authenticated ||
                      (names.count("HTTP_AUTHORIZATION") == 0 && names.count("REMOTE_USER") == 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t zero = input.find('\0');
    checkAnswerHead(input.substr(0, zero));
    if (zero != std::string_view::npos) {
        // The reader's text ends at its first zero byte: the rest has none.
        std::string_view request = input.substr(zero + 1);
        checkEnvironment(request.substr(0, request.find('\0')));
    }
    return 0;
}
