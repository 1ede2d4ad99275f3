// The QR code of a text, as the modules a backend draws (platform::ModuleMatrix): the one place
// that speaks to the QR library (Debian's qrcodegencpp; the Windows build compiles the same
// library from its Debian source).
#pragma once

#include <string_view>

#include "platform/window/window_system.h"

namespace tolvex::ui {

// The smallest QR code that holds the text's bytes, at error correction level M (a code shown
// on a screen and read by a phone's camera survives a reflection or a smudge on either), the
// mask the library finds best. An empty matrix (size 0) when no QR code holds that much (more
// than 2331 bytes at that level) or the text holds a NUL byte, which the library's text entry
// cannot take. Pure; any thread.
platform::ModuleMatrix encodeQrCode(std::string_view text);

}  // namespace tolvex::ui
