// Fuzzes the .htaccess rule (access_files.h) with properties that hold for any text: the
// verdict does not change with the letter case of the text nor with its line ends (LF made
// CR LF), a grant appended on a line of its own always opens the folder, and comment lines
// appended never change the verdict.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/access_files.h"
#include "fuzz_check.h"

namespace {

using tolvex::core::htaccessDeniesEveryone;

std::string upperCased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

std::string withCrLf(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A CR already before the LF stays the only one: "\r\r\n" would end a line with a
        // CR the rule trims the same way, but keeps the property simple to state.
        if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) {
            out += '\r';
        }
        out += text[at];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool denies = htaccessDeniesEveryone(text);
    TOLVEX_FUZZ_CHECK(htaccessDeniesEveryone(upperCased(text)) == denies);
    TOLVEX_FUZZ_CHECK(htaccessDeniesEveryone(withCrLf(text)) == denies);
    TOLVEX_FUZZ_CHECK(!htaccessDeniesEveryone(std::string(text) + "\nAllow from all\n"));
    TOLVEX_FUZZ_CHECK(!htaccessDeniesEveryone(std::string(text) + "\nRequire all granted"));
    TOLVEX_FUZZ_CHECK(htaccessDeniesEveryone(std::string(text) + "\n# Deny from all\n\n") ==
                      denies);
    return 0;
}
