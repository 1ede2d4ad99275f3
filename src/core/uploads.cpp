#include "core/uploads.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/content_types.h"
#include "core/event_log.h"
#include "core/folder_pages.h"
#include "core/multipart.h"
#include "core/own_files.h"
#include "core/response_writer.h"
#include "core/script_runner.h"
#include "core/text_transforms.h"
#include "core/texts.h"
#include "core/upload_names.h"
#include "platform/file.h"
#include "platform/file_error.h"
#include "platform/file_search.h"

namespace tolvex::core {

namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;
constexpr std::string_view kInProgressPrefix = ".upload-";
constexpr std::string_view kInProgressSuffix = ".part";
// The numbered names tried when another file takes the free one between the look and the move.
constexpr int kMoveAttempts = 8;

void logLine(TextId id, std::initializer_list<std::string_view> args) {
    EventLog::write(formatText(text(id), args));
}

bool isMultipartPost(std::string_view method, const HeaderFields& fields) {
    const std::string* type = fieldValue(fields, "Content-Type");
    return method == "POST" && type != nullptr && multipartBoundary(*type).has_value();
}

// The content types a browser opens as a document of the origin that sent it, where script
// runs with the server's cookies.
constexpr std::array<std::string_view, 5> kActiveDocumentTypes = {
    "text/html", "application/xhtml+xml", "image/svg+xml", "text/xml", "application/xml"};

bool opensAsActiveDocument(std::string_view name) {
    const std::string_view type = contentTypeFor(name);
    const std::string_view bare = type.substr(0, type.find(';'));
    return std::any_of(
        kActiveDocumentTypes.begin(), kActiveDocumentTypes.end(),
        [&](std::string_view active) { return equalsIgnoringAsciiCase(bare, active); });
}

// Whether a file may be stored under name; logged when not.
bool nameIsStorable(const ClientConnection& connection, std::string_view name) {
    // A folder's .htaccess rules what the server denies in it: no visitor writes them.
    if (checkUploadName(name) == UploadNameRefusal::None && !opensAsActiveDocument(name) &&
        !equalsIgnoringAsciiCase(name, ".htaccess")) {
        return true;
    }
    logLine(TextId::UploadNameRefused, {connection.addressText, escapeControlBytes(name)});
    return false;
}

// Whether the folder may take uploads: a folder, inside the served one with every link followed,
// none of the program's own, its listing allowed.
bool takesUploads(const ClientConnection& connection, const std::string& folderPath) {
    platform::FileIdentity identity;
    return connection.settings->listingForbidden == 0 &&
           platform::entryKind(folderPath, &identity) == platform::EntryKind::Folder &&
           !reachesOwnFile(connection.settingsShare, folderPath, identity) &&
           resolvesInsideRoot(connection, folderPath);
}

// Whether the volume keeps its margin once bytes more are written (logged when not). A volume
// that cannot tell is trusted: the writes themselves fail when it is full.
bool diskKeepsMargin(const ClientConnection& connection, const std::string& folderPath,
                     std::int64_t bytes) {
    std::int64_t available = 0;
    std::int64_t total = 0;
    if (!platform::diskSpace(folderPath, &available, &total)) {
        return true;
    }
    const std::int64_t margin =
        std::min(kUploadDiskMarginBytes, total / 100 * kUploadDiskMarginPercent);
    if (available - bytes >= margin) {
        return true;
    }
    logLine(TextId::UploadRefusedForDisk, {connection.addressText, std::to_string(bytes),
                                           std::to_string(margin), escapeControlBytes(folderPath)});
    return false;
}

// One file being stored: written under a temporary name of its own in the target folder, moved
// to a free name beside the others once whole; removed when it never got there.
class PendingFile {
public:
    PendingFile(std::string folder, std::string name)
        : m_folder(std::move(folder)), m_name(std::move(name)) {}
    PendingFile(PendingFile&& other) noexcept
        : m_folder(std::move(other.m_folder)),
          m_name(std::move(other.m_name)),
          m_temporary(std::exchange(other.m_temporary, {})),
          m_storedName(std::move(other.m_storedName)),
          m_file(std::move(other.m_file)),
          m_size(other.m_size) {}
    PendingFile& operator=(PendingFile&&) = delete;
    ~PendingFile() {
        if (!m_temporary.empty()) {
            m_file.close();
            platform::deleteFile(m_temporary);
        }
    }

    bool open() {
        m_temporary = m_folder + "/" + std::string(kInProgressPrefix) + nextRunTag() +
                      std::string(kInProgressSuffix);
        m_file = platform::NewFile::create(m_temporary);
        if (!m_file.isOpen()) {
            m_temporary.clear();  // nothing was made
            return false;
        }
        return true;
    }
    bool write(std::string_view bytes) {
        m_size += static_cast<std::int64_t>(bytes.size());
        return m_file.append(bytes);
    }
    bool close() { return m_file.close(); }

    // Gives the file its name, or the first free numbered one; false when none could be had.
    bool moveInPlace() {
        for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
            std::optional<std::string> free = freeUploadName(m_name, [&](std::string_view name) {
                return platform::fileExists(m_folder + "/" + std::string(name));
            });
            if (!free) {
                return false;
            }
            if (platform::moveWithoutReplacing(m_temporary, m_folder + "/" + *free)) {
                m_temporary.clear();
                m_storedName = *free;
                return true;
            }
            if (platform::lastFileError() != EEXIST) {
                return false;
            }
        }
        return false;
    }

    const std::string& storedName() const { return m_storedName; }
    std::int64_t size() const { return m_size; }

private:
    std::string m_folder;
    std::string m_name;
    std::string m_temporary;  // while the file stands under it
    std::string m_storedName;
    platform::NewFile m_file;
    std::int64_t m_size = 0;
};

// Answers a write that failed: 507 when the disk is full, else 500; logged with the path.
void answerNotStored(ClientConnection& connection, const std::string& path) {
    const int error = platform::lastFileError();
    logLine(TextId::UploadNotStored,
            {connection.addressText, escapeControlBytes(path), platform::describeFileError(error)});
    if (error == ENOSPC) {
        sendErrorPage(connection, "507 Insufficient Storage",
                      "There is not enough room on this server's disk for the upload.");
    } else {
        sendErrorPage(connection, "500 Internal Server Error",
                      "The upload could not be written on this server.");
    }
}

void logStored(const ClientConnection& connection, const std::string& folder,
               const PendingFile& file) {
    logLine(TextId::UploadStored,
            {connection.addressText, escapeControlBytes(folder + "/" + file.storedName()),
             std::to_string(file.size())});
}

void answerRefusedName(ClientConnection& connection) {
    sendErrorPage(connection, "403 Forbidden",
                  "A file name of the upload is refused on this server.", kNamesPageType);
}

void answerDiskFull(ClientConnection& connection) {
    sendErrorPage(connection, "507 Insufficient Storage",
                  "There is not enough room on this server's disk for the upload.");
}

// The URL of the folder holding the path's last segment, with its "/".
std::string_view parentUrl(std::string_view urlPath) {
    return urlPath.substr(0, urlPath.rfind('/') + 1);
}

}  // namespace

bool isUploadInProgressName(std::string_view name) {
    return name.starts_with(kInProgressPrefix) && name.ends_with(kInProgressSuffix);
}

std::int64_t requestBodyLimit(const ServerSettings& settings, const RequestHead& head) {
    if (settings.uploadsEnabled == 0) {
        return kPageBodyLimitBytes;
    }
    const std::string_view path = std::string_view(head.target).substr(0, head.target.find('?'));
    if (head.method == "PUT" ||
        (path.ends_with('/') && isMultipartPost(head.method, head.fields))) {
        return std::int64_t{settings.uploadLimitMebibytes} << 20;
    }
    return kPageBodyLimitBytes;
}

bool isPutUpload(const ClientConnection& connection) {
    return connection.settings->uploadsEnabled != 0 && connection.methodName == "PUT";
}

bool isFormUpload(const ClientConnection& connection) {
    return connection.settings->uploadsEnabled != 0 && connection.head &&
           isMultipartPost(connection.head->method, connection.head->fields);
}

void answerPutUpload(ClientConnection& connection) {
    const std::string& path = connection.workingPath;
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    if (!takesUploads(connection, folder.empty() ? std::string("/") : folder)) {
        sendErrorPage(connection, "403 Forbidden", "This folder takes no uploads.", kNamesPageType);
        return;
    }
    if (name.empty()) {
        sendErrorPage(connection, "400 Bad Request", "An upload by PUT names its file.");
        return;
    }
    if (!nameIsStorable(connection, name)) {
        answerRefusedName(connection);
        return;
    }
    const BodyStore& body = connection.body.content;
    if (!diskKeepsMargin(connection, folder, body.size())) {
        answerDiskFull(connection);
        return;
    }
    PendingFile file(folder, name);
    bool written = file.open();
    std::string block(kCopyBlock, '\0');
    for (std::int64_t at = 0; written && at < body.size();) {
        const std::int64_t got = body.readAt(at, block.data(), block.size());
        written =
            got > 0 && file.write(std::string_view(block.data(), static_cast<std::size_t>(got)));
        at += std::max<std::int64_t>(got, 0);
    }
    if (!written || !file.close() || !file.moveInPlace()) {
        answerNotStored(connection, path);
        return;
    }
    logStored(connection, folder, file);
    sendRedirect(connection,
                 percentEncodePath(std::string(parentUrl(connection.urlPath)) + file.storedName()),
                 "201 Created");
}

void answerFormUpload(ClientConnection& connection, std::string_view folderPath) {
    const std::string folder(folderPath);
    if (!takesUploads(connection, folder)) {
        sendErrorPage(connection, "403 Forbidden", "This folder takes no uploads.", kNamesPageType);
        return;
    }
    const BodyStore& body = connection.body.content;
    if (!diskKeepsMargin(connection, folder, body.size())) {
        answerDiskFull(connection);
        return;
    }
    MultipartParser parser(
        *multipartBoundary(*fieldValue(connection.head->fields, "Content-Type")));
    std::vector<PendingFile> files;
    std::optional<PendingFile> current;
    bool refused = false;
    bool written = true;
    std::vector<MultipartEvent> events;
    std::string block(kCopyBlock, '\0');
    for (std::int64_t at = 0; written && at < body.size();) {
        const std::int64_t got = body.readAt(at, block.data(), block.size());
        if (got <= 0) {
            written = false;
            break;
        }
        at += got;
        events.clear();
        const MultipartError error =
            parser.feed(std::string_view(block.data(), static_cast<std::size_t>(got)), events);
        for (const MultipartEvent& event : events) {
            if (event.kind == MultipartEventKind::PartBegin && event.head.hasFileName &&
                !event.head.fileName.empty()) {
                if (!nameIsStorable(connection, event.head.fileName)) {
                    refused = true;
                } else {
                    current.emplace(folder, event.head.fileName);
                    written = current->open();
                }
            } else if (event.kind == MultipartEventKind::PartData && current) {
                written = written && current->write(event.bytes);
            } else if (event.kind == MultipartEventKind::PartEnd && current) {
                written = written && current->close();
                files.push_back(std::move(*current));
                current.reset();
            }
        }
        if (error != MultipartError::None) {
            break;
        }
    }
    if (!written) {
        answerNotStored(connection, folder);
        return;
    }
    if (parser.finish() != MultipartError::None) {
        // Nothing of a body that cannot be trusted is kept: the pending files go with it.
        logLine(TextId::UploadMalformed, {connection.addressText, escapeControlBytes(folder)});
        sendErrorPage(connection, "400 Bad Request", "The upload is not a well-formed form.");
        return;
    }
    for (PendingFile& file : files) {
        if (!file.moveInPlace()) {
            answerNotStored(connection, folder);
            return;
        }
        logStored(connection, folder, file);
    }
    if (refused) {
        answerRefusedName(connection);
        return;
    }
    sendRedirect(connection, percentEncodePath(connection.urlPath), "303 See Other");
}

}  // namespace tolvex::core
