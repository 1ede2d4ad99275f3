// The fuzz targets' own reading of a served path, written without the code under test: its
// segments split at "/" and "\\", and the lexical resolution the system makes when it opens it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvex::fuzz {

inline std::vector<std::string> segmentsOf(std::string_view path) {
    std::vector<std::string> segments(1);
    for (char c : path) {
        if (c == '/' || c == '\\') {
            segments.emplace_back();
        } else {
            segments.back().push_back(c);
        }
    }
    return segments;
}

inline bool hasDotDotSegment(std::string_view path) {
    for (const std::string& segment : segmentsOf(path)) {
        if (segment == "..") {
            return true;
        }
    }
    return false;
}

// True when resolving "." and ".." from the path's start ever goes above that start.
inline bool climbsAboveStart(std::string_view path) {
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

}  // namespace tolvex::fuzz
