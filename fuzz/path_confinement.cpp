// Fuzzes path confinement: hasParentSegment against a segment splitter written here, and the
// dispatcher's staysInsideRoot rule under a root folder taken from the input, against the same
// reference and against the lexical resolution of "." and "..".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/connection.h"
#include "core/server_settings.h"
#include "core/text_transforms.h"
#include "fuzz_check.h"

namespace {

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

std::vector<std::string> segmentsOf(std::string_view path) {
    std::vector<std::string> segments(1);
    for (char c : path) {
        if (isSeparator(c)) {
            segments.emplace_back();
        } else {
            segments.back().push_back(c);
        }
    }
    return segments;
}

bool referenceHasParentSegment(std::string_view path) {
    for (const std::string& segment : segmentsOf(path)) {
        if (segment == "..") {
            return true;
        }
    }
    return false;
}

bool climbsAboveStart(std::string_view path) {
    long depth = 0;
    for (const std::string& segment : segmentsOf(path)) {
        if (segment == "..") {
            if (--depth < 0) {
                return true;
            }
        } else if (!segment.empty() && segment != ".") {
            ++depth;
        }
    }
    return false;
}

}  // namespace

// The input is a root folder and a path, split at the first newline; without one, the root is
// "/srv/www" and the whole input is the path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view root = "/srv/www";
    std::string_view path = input;
    if (std::size_t newline = input.find('\n'); newline != std::string_view::npos) {
        root = input.substr(0, newline);
        path = input.substr(newline + 1);
    }

    const bool parent = tolvex::core::hasParentSegment(path);
    TOLVEX_FUZZ_CHECK(parent == referenceHasParentSegment(path));
    if (!parent) {
        TOLVEX_FUZZ_CHECK(!climbsAboveStart(path));
    }

    // The rule as the dispatcher applies it, to a working path made of the root and the path.
    tolvex::core::setRootFolder(root);
    const std::string& storedRoot = tolvex::core::serverSettings().rootFolder;
    std::string working = storedRoot + std::string(path);
    const bool allowed = tolvex::core::staysInsideRoot(working);
    TOLVEX_FUZZ_CHECK(allowed == !referenceHasParentSegment(path));
    if (allowed) {
        TOLVEX_FUZZ_CHECK(!climbsAboveStart(std::string_view(working).substr(storedRoot.size())));
    }
    // A working path that lost part of its root (the 256 cut of a long root) is never allowed.
    if (!storedRoot.empty()) {
        std::string cut = storedRoot.substr(0, storedRoot.size() - 1);
        TOLVEX_FUZZ_CHECK(!tolvex::core::staysInsideRoot(cut));
    }
    return 0;
}
