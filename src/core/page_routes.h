// The routes by which a request reaches a PHP page beyond naming it exactly: a path that goes
// on past a page's name (the rest becomes the page's PATH_INFO), and the fallback page that
// answers paths naming nothing (a front controller, a single-page application's index). The
// extensions pages go by are here too, for every part of the dispatcher that tells a page from
// a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace tolvex::core {

// What a file of a page extension gets: run through php-cgi, or refused. Never its source.
enum class PageHandling { None, Run, Refuse };

// The handling of a file by its extension (from its last "."), matched ignoring case. Pure.
PageHandling pageHandling(std::string_view extension);

// The handling of the file a local path names, by the extension of its last segment. Pure.
PageHandling pageHandlingOfPath(std::string_view path);

// Where, in a decoded URL path, each segment that ends with the extension of a page that runs
// is followed by more of the path: the offsets of the "/" after such a segment, from the left.
// "/a/index.php/x/y" gives {12}; "/a/b.php" gives nothing (it names the page itself), and so
// does a segment such as "/.php/" that is no more than an extension. Pure.
std::vector<std::size_t> pagePathSplits(std::string_view urlPath);

// A page and the path that goes on past its name.
struct PageRoute {
    std::string scriptPath;  // the page's local path
    std::string scriptName;  // its URL path (SCRIPT_NAME)
    std::string pathInfo;    // the rest of the URL path after it (PATH_INFO), from its "/"
    platform::FileIdentity identity;
};

// The first page from the left that a URL path goes on past, as pagePathSplits finds the
// candidates: the first whose local path (the root joined with the URL path up to the split,
// at most localPathCapacity characters) names an existing regular file. Nothing when none
// does. Reads the file system; the caller holds the page to the root and the own-files rules.
// Worker thread.
std::optional<PageRoute> findPagePathRoute(std::string_view rootFolder, std::string_view urlPath,
                                           std::size_t localPathCapacity);

// The fallback page's local path and URL path, when the setting names one (a URL path from
// "/"): nothing for an empty setting. Pure.
std::optional<PageRoute> fallbackPageRoute(std::string_view rootFolder,
                                           std::string_view fallbackPage);

}  // namespace tolvex::core
