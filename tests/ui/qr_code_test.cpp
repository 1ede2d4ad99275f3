// The QR code of a text as a real reader reads it: the matrix drawn with its quiet zone into a
// picture and decoded by zbarimg (zbar-tools), and the texts no QR code holds.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/qr_reader.h"
#include "support/working_folder.h"
#include "ui/qr_code.h"

namespace tolvex {
namespace {

// Draws the modules as a greyscale picture, each one pixels square, the quiet zone around.
void writePicture(const platform::ModuleMatrix& modules, const std::string& path) {
    constexpr int kPixels = 4;
    const int side = modules.pictureSide(kPixels);
    std::ofstream picture(path, std::ios::binary);
    picture << "P5\n" << side << ' ' << side << "\n255\n";
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            picture.put(modules.isDarkPixel(x, y, kPixels) ? '\0' : '\xff');
        }
    }
}

TEST(QrCode, AReaderReadsBackEveryAddressKind) {
    testing::WorkingFolder folder;
    const std::string texts[] = {
        "http://192.168.1.20:8080/",
        "http://127.0.0.1:80/",
        "http://[2001:db8:85a3::8a2e:370:7334]:65535/",
        "http://10.0.0.5:8080/" + std::string(300, 'a'),
    };
    int previousSize = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const platform::ModuleMatrix modules = ui::encodeQrCode(text);
        ASSERT_GE(modules.size, 21) << "the smallest QR code is 21 modules wide";
        EXPECT_EQ((modules.size - 17) % 4, 0) << "a size of some version";
        ASSERT_EQ(modules.dark.size(), static_cast<std::size_t>(modules.size * modules.size));
        const std::string path = (folder.path() / "code.pgm").string();
        writePicture(modules, path);
        const std::optional<std::string> read = testing::readQrCode(path);
        if (!read) {
            GTEST_SKIP() << "zbarimg is not installed (zbar-tools)";
        }
        EXPECT_EQ(*read, text);
        previousSize = modules.size;
    }
    EXPECT_GT(previousSize, 21) << "a longer text takes a larger code";
}

TEST(QrCode, TextsNoCodeHoldsGiveAnEmptyMatrix) {
    // 2331 bytes is the most a code holds at level M.
    EXPECT_EQ(ui::encodeQrCode(std::string(2331, 'a')).size, 177);
    EXPECT_EQ(ui::encodeQrCode(std::string(2332, 'a')).size, 0);
    EXPECT_EQ(ui::encodeQrCode(std::string("http://a\0b/", 11)).size, 0);
}

}  // namespace
}  // namespace tolvex
