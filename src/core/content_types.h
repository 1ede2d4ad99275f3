// The content-type table: one row per extension a served file may have, and the look-up that
// answers a path with its type.
#pragma once

#include <string_view>

namespace tolvex::core {

// The content type of a path's extension (from its last ".", which may lie in a folder name),
// matched exactly, else ignoring ASCII case, against the content-type table; empty when there
// is none. Pure.
std::string_view contentTypeFor(std::string_view path);

}  // namespace tolvex::core
