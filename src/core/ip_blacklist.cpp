#include "core/ip_blacklist.h"

#include <algorithm>
#include <memory>
#include <mutex>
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

// The accept loop asks about every client. Reading the file each time would cost more than
// serving a small file, so the content read last is used again while the file is provably the
// same: same file, size and change times, and already older than the file clock's coarseness
// when it was read (an edit in the same clock tick as the read would otherwise go unseen).
constexpr std::int64_t kSettledNanoseconds = 2'000'000'000;

struct ReadBlacklist {
    std::mutex lock;
    bool settled = false;
    platform::FileVersion version;
    std::shared_ptr<const std::string> content;  // shared, so a reuse copies no text
};

ReadBlacklist& lastRead() {
    static ReadBlacklist* read = new ReadBlacklist;  // never destroyed: workers may still ask
    return *read;
}

// The file's content, or null when it cannot be read.
std::shared_ptr<const std::string> readBlacklist() {
    ReadBlacklist& read = lastRead();
    platform::FileVersion before;
    bool known = platform::fileVersion(kBlacklistFile, &before);
    if (known) {
        std::lock_guard<std::mutex> hold(read.lock);
        if (read.settled && read.version == before) {
            return read.content;
        }
    }
    auto content = std::make_shared<std::string>();
    if (!platform::readWholeFile(kBlacklistFile, content.get())) {
        return nullptr;
    }
    // Kept only when nothing changed while it was read.
    platform::FileVersion after;
    if (known && platform::fileVersion(kBlacklistFile, &after) && after == before) {
        std::int64_t lastChange = std::max(before.modifiedNanoseconds, before.changedNanoseconds);
        std::lock_guard<std::mutex> hold(read.lock);
        read.settled = platform::fileClockNanoseconds() - lastChange > kSettledNanoseconds;
        read.version = before;
        read.content = content;
    }
    return content;
}

}  // namespace

bool isBlacklisted(std::string_view addressText) {
    std::shared_ptr<const std::string> content = readBlacklist();
    if (!content) {
        // An existing file that cannot be read now (locked, no permission, a folder) keeps its
        // entries; only a missing one is created, whole at once, so that another thread or the
        // user reading it never finds it empty, and a list saved meanwhile is not replaced.
        if (!platform::fileExists(kBlacklistFile)) {
            platform::createWholeFile(kBlacklistFile, freshBlacklistText());
        }
        return false;
    }
    std::string_view rest = *content;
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
