// Fuzzes the request reader's parsing of a received text (the bytes takeRequest has taken,
// ended before their first zero byte) and the dispatcher's confinement rule on its outcome.
// Each input is parsed under three root folders: a POSIX one, a Windows one, and one long
// enough that the 256-character working path cuts into the request path.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/client_connection.h"
#include "core/connection.h"
#include "core/server_settings.h"
#include "fuzz_check.h"
#include "path_reference.h"

namespace {

using tolvex::core::ClientConnection;
using tolvex::core::RequestMethod;
using tolvex::fuzz::climbsAboveStart;
using tolvex::fuzz::hasDotDotSegment;

constexpr std::size_t kWorkingPathCapacity = 256;
constexpr std::size_t kLocalPathCapacity = 1023;
constexpr std::size_t kUrlPathCapacity = tolvex::core::kRequestTargetCapacity;
constexpr std::size_t kQueryCapacity = tolvex::core::kRequestTargetCapacity;

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

void checkParse(std::string_view text, const std::string& root) {
    tolvex::core::setRootFolder(root);
    ClientConnection connection;
    const tolvex::core::ReadResult outcome = tolvex::core::parseRequest(connection, text);

    // The method and its name.
    TOLVEX_FUZZ_CHECK(connection.methodName.size() <= 32);
    for (char c : connection.methodName) {
        TOLVEX_FUZZ_CHECK(c >= 32 && c <= 126);
    }
    // A method is its request line's first word: "GEPOST /" is no POST, "POST x" is one.
    std::string_view requestLine = text.substr(0, text.find('\n'));
    auto firstWordIs = [&](std::string_view word) {
        return requestLine.starts_with(word) &&
               (requestLine.size() == word.size() || requestLine[word.size()] == ' ');
    };
    TOLVEX_FUZZ_CHECK((connection.method == RequestMethod::Post) == firstWordIs("POST"));
    TOLVEX_FUZZ_CHECK((connection.method == RequestMethod::Head) == firstWordIs("HEAD"));
    if (connection.method == RequestMethod::Head) {
        TOLVEX_FUZZ_CHECK(connection.methodName == "HEAD");
    }

    // The range: -1 when none was asked for, a suffix never together with a start.
    TOLVEX_FUZZ_CHECK(connection.rangeStart >= -1);
    TOLVEX_FUZZ_CHECK(connection.suffixLength == -1 || connection.suffixLength > 0);
    if (connection.suffixLength > 0) {
        TOLVEX_FUZZ_CHECK(connection.rangeStart == -1);
    }
    // The field's name and its unit are matched ignoring case.
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!contains(lowered, "range") || !contains(lowered, "bytes=")) {
        TOLVEX_FUZZ_CHECK(connection.rangeStart == -1 && connection.suffixLength == -1);
    }

    if (outcome == tolvex::core::ReadResult::Overflow ||
        outcome == tolvex::core::ReadResult::TargetTooLong) {
        return;
    }
    TOLVEX_FUZZ_CHECK(contains(text, " HTTP"));
    TOLVEX_FUZZ_CHECK(outcome == tolvex::core::ReadResult::Request);

    // The URL path: decoded, never empty, never longer than the raw path, no zero byte.
    const std::string& url = connection.urlPath;
    TOLVEX_FUZZ_CHECK(!url.empty() && url.size() <= kUrlPathCapacity);
    TOLVEX_FUZZ_CHECK(url.find('\0') == std::string::npos);

    // The query: empty or from its "?", within its capacity, no zero byte.
    const std::string& query = connection.queryString;
    TOLVEX_FUZZ_CHECK(query.empty() || query.front() == '?');
    TOLVEX_FUZZ_CHECK(query.size() <= kQueryCapacity);
    TOLVEX_FUZZ_CHECK(query.find('\0') == std::string::npos);

    // The local path: the root folder, a separator, the URL path, cut to its capacity.
    const std::string& local = connection.requestPath;
    std::string joined = root + (isSeparator(url.front()) ? "" : "\\") + url;
    TOLVEX_FUZZ_CHECK(local.size() <= kLocalPathCapacity);
    TOLVEX_FUZZ_CHECK(local == joined.substr(0, kLocalPathCapacity));

    // Confinement of the working path the dispatcher acts on: a path it lets through never
    // climbs above the root folder once the system resolves it, and a path that begins with
    // the whole root and has no ".." segment after it is never refused.
    std::string_view working =
        std::string_view(connection.requestPath).substr(0, kWorkingPathCapacity);
    bool rootKept = working.substr(0, root.size()) == root;
    bool allowed = tolvex::core::staysInsideRoot(working, root);
    if (allowed) {
        TOLVEX_FUZZ_CHECK(rootKept);
        TOLVEX_FUZZ_CHECK(!climbsAboveStart(working.substr(root.size())));
    }
    if (rootKept && !hasDotDotSegment(working.substr(root.size()))) {
        TOLVEX_FUZZ_CHECK(allowed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string roots[] = {
        "/srv/www",
        "c:\\www",
        "/srv/" + std::string(240, 'r'),
    };
    std::string_view text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, tolvex::core::kRequestCapacity);
    text = text.substr(0, text.find('\0'));
    for (const std::string& root : roots) {
        checkParse(text, root);
    }
    return 0;
}
