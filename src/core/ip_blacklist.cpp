#include "core/ip_blacklist.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/event_log.h"
#include "core/text_transforms.h"
#include "core/texts.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_error.h"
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

using AddressSet = std::unordered_set<std::string>;

// The line without the blanks a text editor leaves unseen at either end: spaces, tabs, and the
// CR of a file saved with CR LF line ends.
std::string_view trimmedLine(std::string_view line) {
    return trimBlanks(line, " \t\r");
}

// Every non-empty trimmed line of the file. A set, so that a list of a hundred thousand
// addresses costs each client one lookup rather than a pass over the whole text.
std::shared_ptr<const AddressSet> addressesOf(std::string_view content) {
    auto addresses = std::make_shared<AddressSet>();
    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string_view line = trimmedLine(content.substr(0, end));
        if (!line.empty()) {
            addresses->emplace(line);
        }
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    }
    return addresses;
}

// The accept loop asks about every client. Reading the file each time would cost more than
// serving a small file, so the addresses read last are used again while the file is provably
// the same: same file, size and change times, and already older than the file clock's
// coarseness when it was read (an edit in the same clock tick as the read would otherwise go
// unseen).
constexpr std::int64_t kSettledNanoseconds = 2'000'000'000;

// Even the one look at the file's version costs each client a system call, more than the rest of
// its admission. A file that has settled is trusted without looking for this long after each
// look: an edit then takes effect within this time rather than at the very next client. A file
// changed more recently is looked at for every client, so an edit just after another one, or just
// after the list was made, is seen by the next client.
constexpr std::int64_t kSettledTrustMilliseconds = 100;

struct ReadBlacklist {
    std::mutex lock;
    bool settled = false;
    // When a look last found the file settled (platform::elapsedMilliseconds).
    std::int64_t lookedAt = 0;
    platform::FileVersion version;
    std::shared_ptr<const AddressSet> addresses;  // shared, so a reuse copies nothing
    // The text the addresses were taken from. A file changed within the clock's coarseness is
    // read at every call; while its text stays the same its addresses are not taken apart
    // again, which for a long list would cost far more than the read and the comparison.
    std::string content;
    // The version of the unreadable file last reported, so that the user is told once per
    // change of the file rather than at every client.
    std::optional<platform::FileVersion> reportedUnreadable;
};

ReadBlacklist& lastRead() {
    static ReadBlacklist* read = new ReadBlacklist;  // never destroyed: workers may still ask
    return *read;
}

// Tells the user, once for this version of the file, that it cannot be read.
void reportUnreadable(const platform::FileVersion& version, int error) {
    ReadBlacklist& read = lastRead();
    {
        std::lock_guard<std::mutex> hold(read.lock);
        if (read.reportedUnreadable == version) {
            return;
        }
        read.reportedUnreadable = version;
    }
    // A file that is no regular file may fail without a system error to show.
    std::string reason = platform::describeFileError(error != 0 ? error : EINVAL);
    EventLog::write(formatText(text(TextId::BlacklistUnreadable), {reason}));
}

void forgetUnreadable() {
    ReadBlacklist& read = lastRead();
    std::lock_guard<std::mutex> hold(read.lock);
    read.reportedUnreadable.reset();
}

// The file's addresses, or null when it cannot be read (its error then in *error).
std::shared_ptr<const AddressSet> readBlacklist(platform::FileVersion* before, int* error) {
    ReadBlacklist& read = lastRead();
    std::int64_t now = platform::elapsedMilliseconds();
    {
        std::lock_guard<std::mutex> hold(read.lock);
        if (read.settled && now - read.lookedAt < kSettledTrustMilliseconds) {
            *before = read.version;
            return read.addresses;
        }
    }
    bool known = platform::fileVersion(kBlacklistFile, before);
    if (known) {
        std::lock_guard<std::mutex> hold(read.lock);
        if (read.settled && read.version == *before) {
            read.lookedAt = now;
            return read.addresses;
        }
    }
    // The error of this read alone. The blacklist reports its own failures (an unreadable
    // file, once per version) and a missing file is no failure: it is created. Either way the
    // thread's last file error stays what it was, or the status refresh would report it again.
    int keptError = platform::lastFileError();
    platform::setLastFileError(0);
    std::string content;
    bool readable = platform::readWholeFile(kBlacklistFile, &content);
    *error = platform::lastFileError();
    platform::setLastFileError(keptError);
    if (!readable) {
        return nullptr;
    }
    std::shared_ptr<const AddressSet> addresses;
    {
        std::lock_guard<std::mutex> hold(read.lock);
        if (read.addresses && read.content == content) {
            addresses = read.addresses;
        }
    }
    if (!addresses) {
        addresses = addressesOf(content);
    }
    platform::FileVersion after;
    bool unchanged = known && platform::fileVersion(kBlacklistFile, &after) && after == *before;
    std::lock_guard<std::mutex> hold(read.lock);
    read.reportedUnreadable.reset();  // should it turn unreadable again, the user is told again
    // Kept only when nothing changed while it was read.
    if (unchanged) {
        std::int64_t lastChange = std::max(before->modifiedNanoseconds, before->changedNanoseconds);
        read.settled = platform::fileClockNanoseconds() - lastChange > kSettledNanoseconds;
        read.lookedAt = now;
        read.version = *before;
        read.addresses = addresses;
        read.content = std::move(content);
    }
    return addresses;
}

}  // namespace

bool isBlacklisted(std::string_view addressText) {
    platform::FileVersion version;
    int error = 0;
    std::shared_ptr<const AddressSet> addresses = readBlacklist(&version, &error);
    if (!addresses && platform::fileExists(kBlacklistFile)) {
        // Several threads admit at once: another may have made the missing file since the read.
        addresses = readBlacklist(&version, &error);
    }
    if (!addresses) {
        // An existing file that cannot be read now (locked, no permission, a folder) keeps its
        // entries; only a missing one is created, whole at once, so that another thread or the
        // user reading it never finds it empty, and a list saved meanwhile is not replaced.
        if (platform::fileExists(kBlacklistFile)) {
            reportUnreadable(version, error);
        } else {
            forgetUnreadable();
            // Several threads admit at once: one that finds the file made by another meanwhile
            // has met no failure.
            const int keptError = platform::lastFileError();
            if (!platform::createWholeFile(kBlacklistFile, freshBlacklistText()) &&
                platform::fileExists(kBlacklistFile)) {
                platform::setLastFileError(keptError);
            }
        }
        return false;
    }
    return addresses->contains(std::string(addressText));
}

}  // namespace tolvex::core
