#include "platform/single_instance.h"

#include <cstdint>

namespace tolvex::platform {

std::string workingFolderKey(std::string_view realPath) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : realPath) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    constexpr char kDigits[] = "0123456789abcdef";
    std::string key(16, '0');
    for (int digit = 15; digit >= 0; --digit) {
        key[static_cast<std::size_t>(digit)] = kDigits[hash & 0xF];
        hash >>= 4;
    }
    return key;
}

}  // namespace tolvex::platform
