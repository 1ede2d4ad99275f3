#include "core/own_files.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/text_transforms.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace tolvex::core {

namespace {

// The files the program writes in its working folder, as the settings file, the event log and
// the blacklist name them.
constexpr std::array<std::string_view, 3> kOwnFiles = {"config.ini", "pelmora.log",
                                                       "blacklist.txt"};
// The copies the settings file and the crash save write beside config.ini for a moment.
constexpr std::array<std::string_view, 2> kTransientFiles = {"config.ini.tmp", "config.ini.crash"};

// The folder of the PHP interpreter ("php").
std::string_view phpFolder() {
    std::string_view interpreter = platform::kPhpInterpreterPath;
    return interpreter.substr(0, interpreter.find_first_of("/\\"));
}

bool sameName(std::string_view a, std::string_view b) {
    return platform::kNamesIgnoreCase ? equalsIgnoringAsciiCase(a, b) : a == b;
}

bool isOwnName(std::string_view name) {
    auto same = [&](std::string_view own) { return sameName(name, own); };
    return std::any_of(kOwnFiles.begin(), kOwnFiles.end(), same) ||
           std::any_of(kTransientFiles.begin(), kTransientFiles.end(), same) ||
           sameName(name, phpFolder());
}

// The php folder's tree is walked this deep and this far at most: a link in it to a large
// tree must not make a look cost more than a moment.
constexpr int kDeepestFolder = 8;
constexpr std::size_t kMostEntries = 10000;
// Folders of the tree whose changes are looked for (a file added, removed or replaced changes
// its folder's time): the first ones walked.
constexpr std::size_t kMostWatchedFolders = 64;
constexpr std::int64_t kTrustMilliseconds = 100;

using IdentitySet = std::unordered_set<platform::FileIdentity, platform::FileIdentityHash>;

// What one look found: the identities, and what tells whether they may have changed since.
struct OwnFileLook {
    platform::FileIdentity workingFolder;
    IdentitySet identities;
    std::vector<platform::FileIdentity> files;  // of kOwnFiles, in order (unknown: missing)
    std::vector<std::pair<std::string, platform::FileVersion>> folders;  // of php/'s tree
};

platform::FileIdentity identityOf(std::string_view path) {
    platform::FileIdentity identity;
    platform::fileIdentity(path, &identity);
    return identity;
}

void watchFolder(const std::string& path, OwnFileLook* look) {
    platform::FileVersion version;
    if (look->folders.size() < kMostWatchedFolders && platform::fileVersion(path, &version)) {
        look->folders.emplace_back(path, version);
    }
}

// Adds the identity of everything under folder.
void walkFolder(const std::string& folder, int depth, OwnFileLook* look) {
    watchFolder(folder, look);
    for (const platform::DirectoryEntry& entry : platform::searchDirectory(folder + "/*")) {
        if (entry.name == "." || entry.name == ".." || look->identities.size() >= kMostEntries) {
            continue;
        }
        const std::string path = folder + "/" + entry.name;
        look->identities.insert(entry.identity.known() ? entry.identity : identityOf(path));
        if (entry.isFolder && depth < kDeepestFolder) {
            walkFolder(path, depth + 1, look);
        }
    }
}

std::shared_ptr<const OwnFileLook> lookAtOwnFiles() {
    auto look = std::make_shared<OwnFileLook>();
    look->workingFolder = identityOf(".");
    for (std::string_view name : kOwnFiles) {
        look->files.push_back(identityOf(name));
        if (look->files.back().known()) {
            look->identities.insert(look->files.back());
        }
    }
    const std::string php(phpFolder());
    if (platform::FileIdentity folder = identityOf(php); folder.known()) {
        look->identities.insert(folder);
        walkFolder(php, 0, look.get());
    }
    look->identities.erase(platform::FileIdentity());
    return look;
}

// True while a look would find what look found: the same working folder, the same files, and
// the same folders of php/ unchanged.
bool stillCurrent(const OwnFileLook& look) {
    if (identityOf(".") != look.workingFolder) {
        return false;
    }
    for (std::size_t i = 0; i < kOwnFiles.size(); ++i) {
        if (identityOf(kOwnFiles[i]) != look.files[i]) {
            return false;
        }
    }
    if (identityOf(phpFolder()).known() != !look.folders.empty()) {
        return false;
    }
    return std::all_of(look.folders.begin(), look.folders.end(), [](const auto& folder) {
        platform::FileVersion version;
        return platform::fileVersion(folder.first, &version) && version == folder.second;
    });
}

struct OwnFiles {
    std::mutex lock;
    std::shared_ptr<const OwnFileLook> last;  // guarded by lock, as the two below are
    std::int64_t lookedAt = 0;
    // The Start the last look was made for. Held weakly: it keeps the snapshot's control
    // block, so a later Start's snapshot can never pass for it.
    std::weak_ptr<const ServerSettings> lookedFor;
};

bool sameStart(const std::weak_ptr<const ServerSettings>& lookedFor, const StartedSettings& start) {
    return !start || (!lookedFor.owner_before(start) && !start.owner_before(lookedFor) &&
                      !lookedFor.expired());
}

OwnFiles& ownFiles() {
    static OwnFiles* files = new OwnFiles;  // never destroyed: workers may still ask
    return *files;
}

// The last look, looked at again when it is older than kTrustMilliseconds. One caller looks
// while the others go on with the last look.
std::shared_ptr<const OwnFileLook> currentLook(const StartedSettings& start) {
    OwnFiles& own = ownFiles();
    const std::int64_t now = platform::elapsedMilliseconds();
    std::shared_ptr<const OwnFileLook> last;
    {
        std::lock_guard<std::mutex> hold(own.lock);
        if (!sameStart(own.lookedFor, start)) {
            own.last.reset();
        } else if (own.last && now - own.lookedAt < kTrustMilliseconds) {
            return own.last;
        }
        last = own.last;
        own.lookedAt = now;
    }
    if (last && stillCurrent(*last)) {
        return last;
    }
    std::shared_ptr<const OwnFileLook> fresh = lookAtOwnFiles();
    std::lock_guard<std::mutex> hold(own.lock);
    own.last = fresh;
    if (start) {
        own.lookedFor = start;
    }
    return fresh;
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

bool reachesOwnFile(const StartedSettings& startedWith, std::string_view path,
                    const platform::FileIdentity& identity) {
    const std::shared_ptr<const OwnFileLook> look = currentLook(startedWith);
    if (identity.known() && look->identities.contains(identity)) {
        return true;
    }
    // Each segment bearing an own name, with the folder it stands in.
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) {
            ++end;
        }
        // The folder before the segment: "/" itself for a segment right after the first "/".
        if (end > start && start > 0 && isOwnName(path.substr(start, end - start)) &&
            identityOf(path.substr(0, std::max<std::size_t>(start - 1, 1))) ==
                look->workingFolder) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool isOwnEntry(const StartedSettings& startedWith, const platform::FileIdentity& folder,
                const platform::DirectoryEntry& entry) {
    const std::shared_ptr<const OwnFileLook> look = currentLook(startedWith);
    return (entry.identity.known() && look->identities.contains(entry.identity)) ||
           (folder == look->workingFolder && isOwnName(entry.name));
}

}  // namespace tolvex::core
