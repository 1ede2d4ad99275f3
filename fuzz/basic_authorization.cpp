// Fuzzes the reader of an Authorization: Basic field and the base64 beneath it: whatever it reads
// is what a client would send for those credentials, within the limits and free of control
// bytes, and a base64 text decodes only when it is the one encoding of its bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/basic_credentials.h"
#include "fuzz_check.h"

namespace {

using namespace tolvex::core;

bool holdsControlByte(std::string_view text) {
    for (char each : text) {
        if (static_cast<unsigned char>(each) < 32 || each == 127) {
            return true;
        }
    }
    return false;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void checkField(std::string_view field) {
    std::optional<BasicCredentials> read = parseBasicAuthorization(field);
    if (!read) {
        return;
    }
    const std::string_view password = read->password.view();
    TOLVEX_FUZZ_CHECK(read->user.size() <= kBasicUserLimit);
    TOLVEX_FUZZ_CHECK(password.size() <= kBasicPasswordLimit);
    TOLVEX_FUZZ_CHECK(read->user.find(':') == std::string::npos);
    TOLVEX_FUZZ_CHECK(!holdsControlByte(read->user) && !holdsControlByte(password));
    // The field is the scheme, spaces and the encoding of "user:password", blanks around.
    const std::string encoded = encodeBase64(read->user + ":" + std::string(password));
    std::string_view value = field;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    TOLVEX_FUZZ_CHECK(value.size() >= 6 + encoded.size());
    std::string scheme;
    for (char each : value.substr(0, 5)) {
        scheme.push_back(lower(each));
    }
    TOLVEX_FUZZ_CHECK(scheme == "basic");
    TOLVEX_FUZZ_CHECK(value.substr(value.size() - encoded.size()) == encoded);
    TOLVEX_FUZZ_CHECK(value.substr(5, value.size() - 5 - encoded.size()).find_first_not_of(' ') ==
                      std::string_view::npos);
    // Read again from the form a client makes, it is the same.
    std::optional<BasicCredentials> again = parseBasicAuthorization("Basic " + encoded);
    TOLVEX_FUZZ_CHECK(again && again->user == read->user && again->password.view() == password);
}

void checkBase64(std::string_view bytes) {
    const std::string encoded = encodeBase64(bytes);
    TOLVEX_FUZZ_CHECK(encoded.size() == base64EncodedLength(bytes.size()));
    TOLVEX_FUZZ_CHECK(decodeBase64(encoded, bytes.size()) == std::string(bytes));
    if (!bytes.empty()) {
        TOLVEX_FUZZ_CHECK(!decodeBase64(encoded, bytes.size() - 1));
    }
    // Any text that decodes is the one encoding of what it decodes to.
    if (std::optional<std::string> decoded = decodeBase64(bytes, bytes.size())) {
        TOLVEX_FUZZ_CHECK(encodeBase64(*decoded) == bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkField(input);
    checkBase64(input);
    return 0;
}
