#include "core/access_files.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text_transforms.h"
#include "platform/file.h"

namespace tolvex::core {

namespace {

// The words of a line, blanks and quotes apart; "<Files" and ">" are kept with their words.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '"')) {
            ++at;
        }
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '"') {
            ++end;
        }
        if (end > at) {
            words.push_back(line.substr(at, end - at));
        }
        at = end;
    }
    return words;
}

bool is(std::string_view word, std::string_view expected) {
    return equalsIgnoringAsciiCase(word, expected);
}

// Whether a block, by its opening line's words (its ">" taken off), leaves its directives
// applying to every file of the folder.
bool blockCoversEveryFile(const std::vector<std::string_view>& words) {
    std::string_view name = words.front().substr(1);
    if (is(name, "IfModule")) {
        return true;
    }
    if (words.size() != 2) {
        return false;
    }
    std::string_view pattern = words[1];
    return (is(name, "Files") && pattern == "*") ||
           (is(name, "FilesMatch") && (pattern == ".*" || pattern == "^.*$" || pattern == "^.*"));
}

}  // namespace

bool htaccessDeniesEveryone(std::string_view text) {
    // For each open block, whether it covers every file; a deny counts while all of them do.
    std::vector<bool> blocks;
    std::size_t narrowBlocks = 0;
    bool denied = false;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view line =
            trimBlanks(text.substr(at, end == std::string_view::npos ? end : end - at), " \t\r");
        at = end == std::string_view::npos ? text.size() + 1 : end + 1;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.starts_with("</")) {
            if (!blocks.empty()) {
                narrowBlocks -= blocks.back() ? 0 : 1;
                blocks.pop_back();
            }
            continue;
        }
        if (line.front() == '<') {
            if (line.back() == '>') {
                line.remove_suffix(1);
            }
            std::vector<std::string_view> words = wordsOf(line);
            const bool covers = !words.empty() && blockCoversEveryFile(words);
            blocks.push_back(covers);
            narrowBlocks += covers ? 0 : 1;
            continue;
        }
        std::vector<std::string_view> words = wordsOf(line);
        if (words.empty()) {
            continue;
        }
        std::string_view directive = words.front();
        if (is(directive, "Allow") ||
            (is(directive, "Satisfy") && words.size() > 1 && is(words[1], "any"))) {
            return false;  // someone is let in, to some files at least
        }
        if (is(directive, "Require")) {
            if (!(words.size() == 3 && is(words[1], "all") && is(words[2], "denied"))) {
                return false;
            }
            denied = denied || narrowBlocks == 0;
        } else if (is(directive, "Deny") && words.size() == 3 && is(words[1], "from") &&
                   is(words[2], "all")) {
            denied = denied || narrowBlocks == 0;
        }
    }
    return denied;
}

bool isNeverServedName(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (std::string_view never : {".htaccess", ".htpasswd", ".user.ini", "php.ini"}) {
        if (equalsIgnoringAsciiCase(name, never)) {
            return true;
        }
    }
    return false;
}

namespace {

// An edit within the file clock's coarseness of the read could leave the same version behind:
// a verdict is used again only when its .htaccess was older than this when read.
constexpr std::int64_t kSettledNanoseconds = 2'000'000'000;
// Past this many folders the kept verdicts start again: a crawl of every folder must not grow
// the memory without bound.
constexpr std::size_t kKeptVerdicts = 1024;

struct Verdict {
    platform::FileVersion version;
    bool settled = false;
    bool denied = false;
};

struct KeptVerdicts {
    std::mutex lock;
    std::unordered_map<std::string, Verdict> byFile;
};

KeptVerdicts& keptVerdicts() {
    static KeptVerdicts* kept = new KeptVerdicts;  // never destroyed: workers may still ask
    return *kept;
}

bool folderDenied(const std::string& accessFile) {
    platform::FileVersion version;
    if (!platform::fileVersion(accessFile, &version)) {
        return false;  // no .htaccess: the common case, one look
    }
    KeptVerdicts& kept = keptVerdicts();
    {
        std::lock_guard<std::mutex> hold(kept.lock);
        auto found = kept.byFile.find(accessFile);
        if (found != kept.byFile.end() && found->second.settled &&
            found->second.version == version) {
            return found->second.denied;
        }
    }
    std::string text;
    Verdict verdict;
    verdict.version = version;
    verdict.denied = platform::readWholeFile(accessFile, &text) && htaccessDeniesEveryone(text);
    verdict.settled = platform::fileClockNanoseconds() -
                          std::max(version.modifiedNanoseconds, version.changedNanoseconds) >
                      kSettledNanoseconds;
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.byFile.size() >= kKeptVerdicts) {
        kept.byFile.clear();
    }
    kept.byFile[accessFile] = verdict;
    return verdict.denied;
}

}  // namespace

bool deniedByAccessFiles(std::string_view rootFolder, std::string_view path, bool asFolder) {
    if (path.size() < rootFolder.size()) {
        return false;
    }
    std::string folder(rootFolder);
    std::size_t at = rootFolder.size();
    for (;;) {
        if (folderDenied(folder + "/.htaccess")) {
            return true;
        }
        while (at < path.size() && isPathSeparator(path[at])) {
            ++at;
        }
        std::size_t next = path.find_first_of("/\\", at);
        if (next == std::string_view::npos && !asFolder) {
            return false;  // the last segment names the entry itself, no folder
        }
        if (at >= path.size()) {
            return false;
        }
        folder.assign(path.substr(0, next == std::string_view::npos ? path.size() : next));
        at = next == std::string_view::npos ? path.size() : next;
    }
}

}  // namespace tolvex::core
