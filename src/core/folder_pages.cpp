#include "core/folder_pages.h"

#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/access_files.h"
#include "core/http_date.h"
#include "core/listing_page.h"
#include "core/own_files.h"
#include "core/response_writer.h"
#include "core/text_transforms.h"
#include "core/upload_names.h"
#include "core/uploads.h"
#include "core/version.h"
#include "core/zip_stream.h"
#include "platform/file.h"
#include "platform/text_encoding.h"

namespace tolvex::core {

bool leftOutOfListing(const ClientConnection& connection, std::string_view folderPath,
                      const platform::FileIdentity& folder, const platform::DirectoryEntry& entry) {
    return isOwnEntry(connection.settingsShare, folder, entry) ||
           isUploadInProgressName(entry.name) || isNeverServedName(entry.name) ||
           (entry.isFolder &&
            deniedByAccessFiles(connection.settings->rootFolder,
                                std::string(folderPath) + "/" + entry.name, true));
}

bool resolvesInsideRoot(const ClientConnection& connection, std::string_view path) {
    std::string root;
    std::string resolved;
    if (!platform::resolvedPath(connection.settings->rootFolder, &root) ||
        !platform::resolvedPath(path, &resolved)) {
        return false;
    }
    if (resolved.size() < root.size()) {
        return false;
    }
    const std::string_view head = std::string_view(resolved).substr(0, root.size());
    const bool sameHead =
        platform::kNamesIgnoreCase ? equalsIgnoringAsciiCase(head, root) : head == root;
    // "/srv/www2" is not inside "/srv/www".
    return sameHead &&
           (resolved.size() == root.size() || root.back() == '/' || root.back() == '\\' ||
            resolved[root.size()] == '/' || resolved[root.size()] == '\\');
}

namespace {

bool isDotEntry(const platform::DirectoryEntry& entry) {
    return entry.name == "." || entry.name == "..";
}

// The pattern that searches a folder; a path shorter than 2 characters searches the working
// directory, as the classic listing always has.
std::string searchPattern(std::string_view folderPath) {
    return folderPath.size() < 2 ? std::string("*") : std::string(folderPath) + "\\*";
}

platform::FileIdentity folderIdentity(std::string_view folderPath) {
    platform::FileIdentity folder;
    platform::fileIdentity(folderPath.size() < 2 ? std::string_view(".") : folderPath, &folder);
    return folder;
}

void sendClassicListing(ClientConnection& connection, std::string_view folderPath) {
    std::string html = "<html><head></head><body><b>LIST OF FILES:</b><br>";
    const platform::FileIdentity folder = folderIdentity(folderPath);
    for (const platform::DirectoryEntry& entry :
         platform::searchDirectory(searchPattern(folderPath))) {
        if (leftOutOfListing(connection, folderPath, folder, entry)) {
            continue;  // the program's own files are no part of what it serves
        }
        html += "<br><a href=\"";
        html += percentEncodePath(entry.name);
        html += entry.isFolder ? "/\">" : "\">";
        html += escapeHtml(entry.name);
        html += "</a>";
    }
    html += "</body></html>";
    sendStatusPage(connection, "200 OK", html, kNamesPageType);
}

void sendModernListing(ClientConnection& connection, std::string_view folderPath) {
    const platform::FileIdentity folder = folderIdentity(folderPath);
    std::vector<platform::DirectoryEntry> entries =
        platform::searchDirectory(searchPattern(folderPath), platform::EntryDetails::SizeAndTime);
    std::erase_if(entries, [&](const platform::DirectoryEntry& entry) {
        return isDotEntry(entry) || leftOutOfListing(connection, folderPath, folder, entry);
    });
    ListingPageOptions options;
    options.zipLink = true;
    options.uploadForm = connection.settings->uploadsEnabled != 0;
    std::string folderUrl = connection.urlPath;
    if (folderUrl.empty() || folderUrl.back() != '/') {
        folderUrl.push_back('/');
    }
    const std::string html = renderListingPage(folderUrl, std::move(entries),
                                               parseListingOrder(connection.queryString), options);
    sendStatusPage(connection, "200 OK", html, kNamesPageType);
}

// ---------------------------------------------------------------------------------------------
// The zip archive

// The entries of the archive, gathered by walking the folder before the first byte is sent.
class ZipWalk {
public:
    explicit ZipWalk(const ClientConnection& connection) : m_connection(connection) {}

    std::vector<ZipEntry> take() { return std::move(m_entries); }

    void walk(const std::string& folderPath, const std::string& prefix) {
        const platform::FileIdentity folder = folderIdentity(folderPath);
        if (folder.known() && !m_walked.insert(folder).second) {
            return;  // a link back to a folder already in the archive
        }
        for (const platform::DirectoryEntry& entry : platform::searchDirectory(
                 searchPattern(folderPath), platform::EntryDetails::SizeAndTime)) {
            const std::string path = folderPath + "/" + entry.name;
            if (!holds(folderPath, folder, entry, path)) {
                continue;
            }
            const std::int64_t seconds = entry.modifiedNanoseconds / 1000000000;
            if (entry.isFolder) {
                m_entries.push_back({prefix + entry.name + "/", 0, seconds, {}});
                walk(path, prefix + entry.name + "/");
            } else {
                m_entries.push_back(
                    {prefix + entry.name, entry.size, seconds, zipFileOpener(path)});
            }
        }
    }

private:
    // Whether the archive holds the entry at path: only what would be served as a file, or a
    // folder that holds such files.
    bool holds(std::string_view folderPath, const platform::FileIdentity& folder,
               const platform::DirectoryEntry& entry, const std::string& path) const {
        if (isDotEntry(entry) || leftOutOfListing(m_connection, folderPath, folder, entry) ||
            equalsIgnoringAsciiCase(entry.name, ".htaccess")) {
            return false;
        }
        // The name rule of uploads refuses every name the server would run, the program's own
        // and every name that reaches another entry or cannot be named in the archive; a folder
        // named like a page is still only a folder.
        const UploadNameRefusal refusal = checkUploadName(entry.name);
        if (refusal != UploadNameRefusal::None &&
            !(entry.isFolder && refusal == UploadNameRefusal::RunsAsScript)) {
            return false;
        }
        if (platform::namesAnotherEntry(m_connection.settings->rootFolder, path)) {
            return false;
        }
        platform::FileIdentity identity = entry.identity;
        if (!identity.known() && !platform::fileIdentity(path, &identity)) {
            return false;  // a link to nothing, or an entry gone meanwhile
        }
        return !reachesOwnFile(m_connection.settingsShare, path, identity) &&
               resolvesInsideRoot(m_connection, path);
    }

    const ClientConnection& m_connection;
    std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> m_walked;
    std::vector<ZipEntry> m_entries;
};

class ZipSource final : public PulledSource {
public:
    explicit ZipSource(ZipStream stream) : m_stream(std::move(stream)) {}
    std::size_t pull(char* buffer, std::size_t capacity) override {
        return m_stream.read(buffer, capacity);
    }

private:
    ZipStream m_stream;
};

// The archive's file name: the folder's own name, or the served folder's for the root.
std::string archiveName(const ClientConnection& connection) {
    std::string_view path = connection.urlPath;
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path.empty()) {
        path = connection.settings->rootFolder;
        while (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
            path.remove_suffix(1);
        }
    }
    std::string_view name = path.substr(path.find_last_of("/\\") + 1);
    return std::string(name.empty() ? "folder" : name) + ".zip";
}

// Content-Disposition with the name both ways: "filename" for old clients (ASCII, quotes and
// controls made "_"), "filename*" in UTF-8 for every other.
std::string dispositionLine(const std::string& name) {
    std::string plain;
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        plain.push_back(byte < 32 || byte >= 127 || c == '"' || c == '\\' ? '_' : c);
    }
    return "Content-Disposition: attachment; filename=\"" + plain + "\"; filename*=UTF-8''" +
           percentEncodePath(name) + "\r\n";
}

}  // namespace

void sendFolderZip(ClientConnection& connection, std::string_view folderPath) {
    ZipWalk walk(connection);
    walk.walk(std::string(folderPath), "");
    ZipStream stream(walk.take());
    const std::int64_t length = stream.plannedSize();
    std::string head = "HTTP/1.1 200 OK\r\nServer: " TOLVEX_SERVER_NAME "\r\n";
    head.append("Date: ").append(httpDate(platform::fileClockNanoseconds() / 1000000000));
    head.append("\r\nContent-Type: application/zip\r\n");
    head.append(dispositionLine(archiveName(connection)));
    head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
    head.append(keepsOpen(connection) ? "Connection: keep-alive\r\n\r\n"
                                      : "Connection: close\r\n\r\n");
    if (!sendOrQueue(connection, head) || connection.method == RequestMethod::Head) {
        return;
    }
    sendOrQueuePulled(connection, std::make_unique<ZipSource>(std::move(stream)), length);
}

void sendFolderListing(ClientConnection& connection, std::string_view folderPath) {
    if (connection.settings->listingModern == 0) {
        sendClassicListing(connection, folderPath);
    } else if (connection.queryString == kFolderZipQuery) {
        sendFolderZip(connection, folderPath);
    } else {
        sendModernListing(connection, folderPath);
    }
}

}  // namespace tolvex::core
