// What a listed folder answers besides its index pages: its listing (the classic list of links,
// or the page made for phones), the folder and everything under it as one zip archive, and the
// rule of which entries either of them holds. Called by the dispatcher on the connection's
// worker thread, once the folder was found, its listing allowed and no index page served.
#pragma once

#include <string_view>

#include "core/client_connection.h"
#include "platform/file_search.h"

namespace tolvex::core {

// True when a folder's listing and its zip archive leave the entry out: one of the program's own
// files (own_files.h), a file still being uploaded, a name never served (access_files.h), or a
// folder whose .htaccess denies everyone. folder is the identity of the folder searched,
// folderPath its local path. Any thread.
bool leftOutOfListing(const ClientConnection& connection, std::string_view folderPath,
                      const platform::FileIdentity& folder, const platform::DirectoryEntry& entry);

// True when path, with every link followed, lies in the served folder (or is it), as its own
// path resolved: a link may lead anywhere inside it, never out. False when either cannot be
// resolved. Any thread.
bool resolvesInsideRoot(const ClientConnection& connection, std::string_view path);

// Answers a GET or HEAD of a listed folder (folderPath: its local path without a trailing
// separator): with "listing style" modern, the zip archive when the query is kFolderZipQuery
// (listing_page.h), else the page made for phones in the query's order, with its zip link and,
// while uploads are on, its upload form; with the classic style the list of links, whatever the
// query. Worker thread; does not close the socket.
void sendFolderListing(ClientConnection& connection, std::string_view folderPath);

// Sends the folder and everything under it as one zip archive, streamed as the client takes it
// (never stored: the outgoing queue pulls it), its length known beforehand. It holds only what
// the server would send as a file: never a page or batch file's source (any extension the
// upload name rule refuses to store, in any case), no entry whose name that rule refuses (the
// program's own files, names of another entry on Windows, control characters, names that are
// not UTF-8), no ".htaccess", nothing that lies outside the served folder through a link, and a
// folder reached again through a link only once. Worker thread; does not close the socket.
void sendFolderZip(ClientConnection& connection, std::string_view folderPath);

}  // namespace tolvex::core
