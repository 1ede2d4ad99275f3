// The listing page made for the visitor's browser, phones first: one folder's entries with their
// sizes and dates, folders first, sortable by name, size and date through links that work
// without JavaScript, with a filter box, light and dark by the system's preference, and the
// places where a "download as zip" link and an upload form go. Everything is inline: the page
// asks for no other resource. All pure and callable from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_search.h"

namespace tolvex::core {

// The order of a folder's names as a person reads them: runs of digits compare by their value
// ("file2" before "file10", "a01" beside "a1"), everything else byte by byte with ASCII letters
// taken without their case ("Beta" between "alpha" and "gamma"). Names equal in that sense
// compare byte-wise, so that the order is total and the same on every run.
std::strong_ordering compareNaturally(std::string_view a, std::string_view b);

enum class ListingSortKey { Name, Size, Date };

struct ListingOrder {
    ListingSortKey key = ListingSortKey::Name;
    bool descending = false;
    bool operator==(const ListingOrder&) const = default;
};

// The order a listing's query asks for ("?sort=size&order=desc", the "?" optional): "sort" is
// "name", "size" or "date", "order" is "asc" or "desc", both ignoring case; a parameter missing
// or with any other value gives the name and the ascending order; when one is named more than
// once the last counts; other parameters are ignored.
ListingOrder parseListingOrder(std::string_view query);

// The query that asks for the order, "?sort=size&order=desc" (raw: "&" still to be escaped in
// an attribute). parseListingOrder reads it back.
std::string listingOrderQuery(ListingOrder order);

// Puts entries in the page's order: folders before files whatever the order, then by the key
// (natural name order, size or modification time), ties by natural name order; descending
// reverses all but the folders-first rule.
void sortListingEntries(std::vector<platform::DirectoryEntry>& entries, ListingOrder order);

// A size as the page shows it: bytes below 1 KB ("512 B"), else in KB, MB or GB (of 1024) with
// one decimal below 10 units when it is not ".0" ("1.5 KB", "2 MB", "10 KB", "640 MB"); sizes
// past 1023 GB stay in GB. A negative size shows as "0 B".
std::string formatEntrySize(std::int64_t bytes);

// A modification time as the page shows it, in UTC to the minute: "2026-12-25 21:14". UTC,
// since the core has no local time and the server's zone means nothing to a visitor elsewhere;
// the page says so in its column's heading.
std::string formatEntryTime(std::int64_t nanosecondsSinceEpoch);

// The query the page's zip link asks the folder's own URL with.
inline constexpr std::string_view kFolderZipQuery = "?zip";

// The upload form's file field: every file part the form posts is named so.
inline constexpr std::string_view kUploadFieldName = "files";

struct ListingPageOptions {
    // A link that asks for the folder as one zip archive (its URL and kFolderZipQuery).
    bool zipLink = false;
    // A form that posts files as multipart/form-data to the folder's own URL: several files, a
    // folder where the browser offers a folder picker, files dropped onto the page, a progress
    // bar; without JavaScript a plain form post.
    bool uploadForm = false;
};

// The listing page of the folder at folderUrlPath (the URL path as the client asked for it,
// decoded: "/" for the root, "/docs/a b/"), with entries in the order asked for ("." and ".."
// are left out: the path's links and a parent row lead up). Every name is shown through
// escapeHtml and linked through percentEncodePath, relative to the folder; a folder's link ends
// in "/". A UTF-8 HTML document, about 5 KB before its rows.
std::string renderListingPage(std::string_view folderUrlPath,
                              std::vector<platform::DirectoryEntry> entries, ListingOrder order,
                              const ListingPageOptions& options);

}  // namespace tolvex::core
