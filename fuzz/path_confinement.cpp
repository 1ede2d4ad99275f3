// Fuzzes path confinement: hasParentSegment against the segment splitter of path_reference.h, and
// the dispatcher's staysInsideRoot rule under a root folder taken from the input, against the same
// reference and against the lexical resolution of "." and "..".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/connection.h"
#include "core/server_settings.h"
#include "core/text_transforms.h"
#include "fuzz_check.h"
#include "path_reference.h"

using tolvex::fuzz::climbsAboveStart;
using tolvex::fuzz::hasDotDotSegment;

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
    TOLVEX_FUZZ_CHECK(parent == hasDotDotSegment(path));
    if (!parent) {
        TOLVEX_FUZZ_CHECK(!climbsAboveStart(path));
    }

    // The rule as the dispatcher applies it, to a working path made of the root and the path.
    tolvex::core::setRootFolder(root);
    const std::string& storedRoot = tolvex::core::serverSettings().rootFolder;
    std::string working = storedRoot + std::string(path);
    const bool allowed = tolvex::core::staysInsideRoot(working, storedRoot);
    TOLVEX_FUZZ_CHECK(allowed == !hasDotDotSegment(path));
    if (allowed) {
        TOLVEX_FUZZ_CHECK(!climbsAboveStart(std::string_view(working).substr(storedRoot.size())));
    }
    // A working path that lost part of its root (the 256 cut of a long root) is never allowed.
    if (!storedRoot.empty()) {
        std::string cut = storedRoot.substr(0, storedRoot.size() - 1);
        TOLVEX_FUZZ_CHECK(!tolvex::core::staysInsideRoot(cut, storedRoot));
    }
    return 0;
}
