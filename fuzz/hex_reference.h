// The fuzz targets' own reading of a hexadecimal digit, written without the code under test.
#pragma once

namespace tolvex::fuzz {

// The digit's value, -1 for any other character.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace tolvex::fuzz
