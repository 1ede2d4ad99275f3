// The server's name and version, as the Server header, the generated pages' footer and the
// window's title show them. The version is the CMake project's (TOLVEX_VERSION, set by the
// core library's build for everything that links it), so a release changes it in one place.
#pragma once

#include <string_view>

#ifndef TOLVEX_VERSION
#error "TOLVEX_VERSION comes from src/core/CMakeLists.txt"
#endif

// A string literal, for texts put together at compile time.
#define TOLVEX_SERVER_NAME "tolvex HTTP Server " TOLVEX_VERSION

namespace tolvex::core {

inline constexpr std::string_view kVersion = TOLVEX_VERSION;
inline constexpr std::string_view kServerName = TOLVEX_SERVER_NAME;
// The footer closing every generated page.
inline constexpr std::string_view kPageFooter =
    "<address> " TOLVEX_SERVER_NAME "</address></body></html>";

}  // namespace tolvex::core
