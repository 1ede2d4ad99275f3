// Fuzzes the reading of an Accept-Encoding field against a reader written here from the rule in
// compression.h, one character at a time instead of by splitting, and the choice of a coding
// against the weights: the highest wins, ties in the order brotli, gzip, the body as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/compression.h"
#include "fuzz_check.h"

namespace {

using tolvex::core::ContentCoding;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isTokenCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    for (char sign : std::string_view("!#$%&'*+-.^_`|~")) {
        if (c == sign) {
            return true;
        }
    }
    return false;
}

std::string canonical(std::string_view coding) {
    std::string name;
    for (char c : coding) {
        name.push_back(lower(c));
    }
    return name == "x-gzip" ? "gzip" : name;
}

// "0", "0.", "0.d", "0.dd", "0.ddd", "1", "1.", "1.0", "1.00", "1.000", read digit by digit.
int referenceQvalue(std::string_view text) {
    if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1') ||
        (text.size() > 1 && text[1] != '.')) {
        return -1;
    }
    int value = (text[0] - '0') * 1000;
    const int scales[] = {100, 10, 1};
    for (std::size_t i = 2; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || (text[0] == '1' && text[i] != '0')) {
            return -1;
        }
        value += (text[i] - '0') * scales[i - 2];
    }
    return value;
}

// One element, from `at` up to its comma: false when it is not read. Sets its coding (as written)
// and its weight.
bool referenceElement(std::string_view field, std::size_t& at, std::string* coding, int* weight) {
    bool readable = true;
    *weight = 1000;
    coding->clear();
    while (at < field.size() && isBlank(field[at])) {
        ++at;
    }
    while (at < field.size() && field[at] != ',' && field[at] != ';' && !isBlank(field[at])) {
        readable = readable && isTokenCharacter(field[at]);
        coding->push_back(field[at++]);
    }
    while (at < field.size() && isBlank(field[at])) {
        ++at;
    }
    readable = readable && !coding->empty();
    if (at < field.size() && field[at] != ',' && field[at] != ';') {
        readable = false;  // blanks inside the coding
    }
    bool weighed = false;
    while (at < field.size() && field[at] != ',') {
        // At a ";": one parameter up to the next ";" or ",".
        ++at;
        std::string name;
        std::string value;
        bool hasEquals = false;
        while (at < field.size() && field[at] != ';' && field[at] != ',') {
            if (!hasEquals && field[at] == '=') {
                hasEquals = true;
            } else if (hasEquals) {
                value.push_back(field[at]);
            } else if (!isBlank(field[at]) || !name.empty()) {
                name.push_back(field[at]);
            }
            ++at;
        }
        while (!name.empty() && isBlank(name.back())) {
            name.pop_back();
        }
        while (!value.empty() && isBlank(value.back())) {
            value.pop_back();
        }
        if (weighed || (name != "q" && name != "Q")) {
            continue;
        }
        weighed = true;
        *weight = hasEquals ? referenceQvalue(value) : -1;
        readable = readable && *weight >= 0;
    }
    return readable;
}

int referenceWeight(std::string_view field, std::string_view coding) {
    const std::string wanted = canonical(coding);
    int any = -1;
    std::size_t at = 0;
    while (true) {
        std::string name;
        int weight = 0;
        if (referenceElement(field, at, &name, &weight)) {
            if (canonical(name) == wanted) {
                return weight;
            }
            if (name == "*" && any < 0) {
                any = weight;
            }
        }
        if (at >= field.size()) {
            return any;
        }
        ++at;  // the comma
    }
}

ContentCoding referenceChoice(std::string_view field, bool gzip, bool brotli) {
    const int br = brotli ? referenceWeight(field, "br") : -1;
    const int gz = gzip ? referenceWeight(field, "gzip") : -1;
    const int identity = referenceWeight(field, "identity");
    if (br > 0 && br >= gz && br >= identity) {
        return ContentCoding::Brotli;
    }
    if (gz > 0 && gz >= identity) {
        return ContentCoding::Gzip;
    }
    return ContentCoding::Identity;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view field(reinterpret_cast<const char*>(data), size);
    std::string upper(field);
    for (char& c : upper) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (std::string_view coding : {"gzip", "x-gzip", "br", "identity", "deflate", "*"}) {
        const int weight = tolvex::core::statedWeight(field, coding);
        TOLVEX_FUZZ_CHECK(weight >= -1 && weight <= 1000);
        TOLVEX_FUZZ_CHECK(weight == referenceWeight(field, coding));
        // Codings and the "q" name are read ignoring case, and nothing else has a meaning.
        TOLVEX_FUZZ_CHECK(tolvex::core::statedWeight(upper, coding) == weight);
    }
    for (bool gzip : {false, true}) {
        for (bool brotli : {false, true}) {
            const ContentCoding chosen = tolvex::core::chooseContentCoding(field, {gzip, brotli});
            TOLVEX_FUZZ_CHECK(
                chosen == referenceChoice(field, gzip, brotli && tolvex::core::kBrotliAvailable));
            TOLVEX_FUZZ_CHECK(chosen != ContentCoding::Gzip || gzip);
            TOLVEX_FUZZ_CHECK(chosen != ContentCoding::Brotli || brotli);
        }
    }
    return 0;
}
