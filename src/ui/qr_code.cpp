#include "ui/qr_code.h"

#include <qrcodegen.hpp>

#include <string>

namespace tolvex::ui {

platform::ModuleMatrix encodeQrCode(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return {};
    }
    const std::string terminated(text);
    try {
        const qrcodegen::QrCode code =
            qrcodegen::QrCode::encodeText(terminated.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
        platform::ModuleMatrix matrix;
        matrix.size = code.getSize();
        matrix.dark.reserve(static_cast<std::size_t>(matrix.size) *
                            static_cast<std::size_t>(matrix.size));
        for (int y = 0; y < matrix.size; ++y) {
            for (int x = 0; x < matrix.size; ++x) {
                matrix.dark.push_back(code.getModule(x, y));
            }
        }
        return matrix;
    } catch (const qrcodegen::data_too_long&) {
        return {};
    }
}

}  // namespace tolvex::ui
