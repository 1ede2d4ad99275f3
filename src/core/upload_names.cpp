// The uploaded file's name: the checks in the order a name is refused, and the numbered free
// name.
#include "core/upload_names.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/text_transforms.h"

namespace tolvex::core {

namespace {

// PHP's own, those the server hands it, and the batch files' (cmd runs a .cmd as a .bat).
constexpr std::array<std::string_view, 15> kRunnableExtensions = {
    "php", "php3",  "php4", "php5", "php6", "php7", "php8", "ph3",
    "ph4", "phtml", "pht",  "phar", "phps", "bat",  "cmd",
};

constexpr std::array<std::string_view, 8> kProgramFiles = {
    "config.ini", "config.ini.tmp", "config.ini.crash", "pelmora.log", "blacklist.txt",
    "php",        "php.ini",        ".user.ini",
};

constexpr std::array<std::string_view, 6> kDeviceNames = {"con", "prn",    "aux",
                                                          "nul", "conin$", "conout$"};

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

// "com1" to "com9" and "lpt1" to "lpt9", with "0" and the superscript digits ¹ ² ³ (in UTF-8)
// that Windows takes too.
bool isNumberedDevice(std::string_view base) {
    if (!startsWithIgnoringAsciiCase(base, "com") && !startsWithIgnoringAsciiCase(base, "lpt")) {
        return false;
    }
    std::string_view digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Windows opens a device for its name whatever the extension, with blanks before the dot.
bool isDeviceName(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    return isNumberedDevice(base) ||
           std::any_of(kDeviceNames.begin(), kDeviceNames.end(), [&](std::string_view device) {
               return equalsIgnoringAsciiCase(base, device);
           });
}

bool runsAsScript(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    std::string_view extension = name.substr(dot + 1);
    return std::any_of(
        kRunnableExtensions.begin(), kRunnableExtensions.end(),
        [&](std::string_view runnable) { return equalsIgnoringAsciiCase(extension, runnable); });
}

bool isProgramFile(std::string_view name) {
    // The runs' output files: "BATtemp" or "PHPtemp", a tag, ".htm".
    if ((startsWithIgnoringAsciiCase(name, "battemp") ||
         startsWithIgnoringAsciiCase(name, "phptemp")) &&
        endsWithIgnoringAsciiCase(name, ".htm")) {
        return true;
    }
    return std::any_of(kProgramFiles.begin(), kProgramFiles.end(),
                       [&](std::string_view own) { return equalsIgnoringAsciiCase(name, own); });
}

// The code points a name may not hold beyond the ASCII controls.
bool isHiddenControl(std::uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) ||
           (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// Reads the UTF-8 sequence at text[at] (a byte of 0x80 or more): its code point and length, or
// a length of 0 when it is not valid (a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate, past U+10FFFF).
std::size_t readUtf8(std::string_view text, std::size_t at, std::uint32_t* codePoint) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) {
        return 0;
    }
    std::uint32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

// The first refusal among the bytes of the name: a separator, a control, a reserved character,
// invalid UTF-8; None when every byte is fine.
UploadNameRefusal refusalInCharacters(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        unsigned char byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x80) {
            if (byte == '/' || byte == '\\') {
                return UploadNameRefusal::Separator;
            }
            if (byte < 0x20 || byte == 0x7F) {
                return UploadNameRefusal::ControlCharacter;
            }
            if (std::string_view(":*?\"<>|").find(static_cast<char>(byte)) !=
                std::string_view::npos) {
                return UploadNameRefusal::ReservedCharacter;
            }
            ++at;
            continue;
        }
        std::uint32_t codePoint = 0;
        std::size_t length = readUtf8(name, at, &codePoint);
        if (length == 0) {
            return UploadNameRefusal::NotUtf8;
        }
        if (isHiddenControl(codePoint)) {
            return UploadNameRefusal::ControlCharacter;
        }
        at += length;
    }
    return UploadNameRefusal::None;
}

}  // namespace

std::string_view lastNameSegment(std::string_view sentName) {
    std::size_t cut = sentName.find_last_of("/\\");
    return cut == std::string_view::npos ? sentName : sentName.substr(cut + 1);
}

UploadNameRefusal checkUploadName(std::string_view name) {
    if (name.empty()) {
        return UploadNameRefusal::Empty;
    }
    if (name == "." || name == "..") {
        return UploadNameRefusal::DotName;
    }
    if (name.size() > kUploadNameLimit) {
        return UploadNameRefusal::TooLong;
    }
    if (UploadNameRefusal found = refusalInCharacters(name); found != UploadNameRefusal::None) {
        return found;
    }
    if (name.back() == '.' || name.back() == ' ') {
        return UploadNameRefusal::TrailingDotOrBlank;
    }
    if (isDeviceName(name)) {
        return UploadNameRefusal::DeviceName;
    }
    if (runsAsScript(name)) {
        return UploadNameRefusal::RunsAsScript;
    }
    if (isProgramFile(name)) {
        return UploadNameRefusal::ProgramFile;
    }
    return UploadNameRefusal::None;
}

std::optional<std::string> freeUploadName(std::string_view name,
                                          const std::function<bool(std::string_view)>& isTaken) {
    if (!isTaken(name)) {
        return std::string(name);
    }
    std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) {
        dot = name.size();
    }
    std::string_view stem = name.substr(0, dot);
    std::string_view extension = name.substr(dot);
    for (int number = 1; number <= 9999; ++number) {
        std::string candidate =
            std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
        if (candidate.size() > kUploadNameLimit) {
            return std::nullopt;
        }
        if (!isTaken(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace tolvex::core
