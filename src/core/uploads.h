// Files uploaded into a listed folder, while "uploads" is on: the modern listing's form (a
// multipart/form-data POST to the folder's URL) and PUT to a name in a folder (curl -T). The body
// was read whole by the body reader, in memory or its spool; each file goes from there to a
// temporary name in the target folder and takes its own name only once whole, so a failed
// upload leaves nothing. A file never replaces another (a taken name becomes "name (1).ext"),
// never takes a name the upload name rule refuses nor ".htaccess", nor one a browser would open
// as a document of this server's origin (HTML, XHTML, SVG, XML: script there would run beside
// the PHP pages' sessions), never lands outside the served folder through a link, and is refused
// when the disk would keep less than its margin free. Called by the dispatcher on the
// connection's worker thread, after the request line was logged and its body found whole.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/client_connection.h"
#include "core/request_head.h"
#include "core/server_settings.h"

namespace tolvex::core {

// What the disk must keep free after an upload: the smaller of 1 GiB and this share of the
// volume, so that an upload never fills a system disk yet a small memory card still takes some.
inline constexpr std::int64_t kUploadDiskMarginBytes = std::int64_t{1} << 30;
inline constexpr int kUploadDiskMarginPercent = 5;

// The largest body the body reader takes for the head: with uploads on, the upload size limit
// for a PUT and for a multipart/form-data POST to a URL ending in "/", else the page body limit
// (kPageBodyLimitBytes). Pure; whoever holds the connection.
std::int64_t requestBodyLimit(const ServerSettings& settings, const RequestHead& head);

// True for the temporary name a file has while it is being uploaded: the listings and the zip
// leave it out, since its bytes are not all there yet. Pure.
bool isUploadInProgressName(std::string_view name);

// True for a PUT while uploads are on: answerPutUpload answers it.
bool isPutUpload(const ClientConnection& connection);

// True for a multipart/form-data POST while uploads are on: answerFormUpload answers it.
bool isFormUpload(const ClientConnection& connection);

// Stores the body of a PUT under the last segment of its path, in the folder before it (which
// must be a listed folder inside the served one): "201 Created" with the stored file's Location,
// or 403 (a refused name, a folder that is not one, a listing forbidden), 400 (no name), 507
// (the disk), 500 (a write that failed). Worker thread.
void answerPutUpload(ClientConnection& connection);

// Stores every file part of a form's body in the folder at folderPath (its local path, a listed
// folder, without a trailing separator): "303 See Other" back to the folder when every file was
// stored, 403 when a name was refused (the others are stored), 400 for a body that is no
// well-formed multipart one (nothing is stored), 507 or 500 as for PUT. Worker thread.
void answerFormUpload(ClientConnection& connection, std::string_view folderPath);

}  // namespace tolvex::core
