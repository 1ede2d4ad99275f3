// Reads the QR code in a picture file with zbarimg (Debian's zbar-tools), a reader that knows
// nothing of how the code was made.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace tolvex::testing {

// The text of the one QR code in the picture (any format zbarimg opens: PGM, PNG...), without
// the line end zbarimg adds; empty when it finds none; nullopt where there is no zbarimg.
inline std::optional<std::string> readQrCode(const std::string& picturePath) {
#ifdef _WIN32
    // The Windows build's tests run under Wine, where no zbarimg is at hand.
    (void)picturePath;
    return std::nullopt;
#else
    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) {
        return std::nullopt;
    }
    // Its error output carries notes of the desktop bus it looks for, not the text read.
    const std::string command = "zbarimg --raw -q '" + picturePath + "' 2>/dev/null";
    FILE* reader = ::popen(command.c_str(), "r");
    if (reader == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, reader)) > 0;) {
        text.append(buffer, got);
    }
    ::pclose(reader);
    if (text.ends_with('\n')) {
        text.pop_back();
    }
    return text;
#endif
}

}  // namespace tolvex::testing
