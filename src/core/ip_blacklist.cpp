#include "core/ip_blacklist.h"

#include <string>

#include "core/texts.h"
#include "platform/file.h"
#include "platform/raw_file.h"

namespace tolvex::core {

namespace {

constexpr std::string_view kBlacklistFile = "blacklist.txt";

// The header line and the empty line, with the line ends of a text file on this system.
std::string freshBlacklistText() {
    std::string content;
    for (char c : std::string(text(TextId::BlacklistHeader)) + "\n") {
        if (c == '\n') {
            content.append(platform::kTextLineEnd);
        } else {
            content += c;
        }
    }
    return content;
}

}  // namespace

bool isBlacklisted(std::string_view addressText) {
    std::string content;
    if (!platform::readWholeFile(kBlacklistFile, &content)) {
        // An existing file that cannot be read now (locked, no permission, a folder) keeps its
        // entries; only a missing one is created.
        if (!platform::fileExists(kBlacklistFile)) {
            platform::writeWholeFile(kBlacklistFile, freshBlacklistText());
        }
        return false;
    }
    std::string_view rest = content;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A file edited on Windows ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line == addressText) {
            return true;
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return false;
}

}  // namespace tolvex::core
