#include "core/page_routes.h"

#include "core/text_transforms.h"
#include "platform/file_search.h"

namespace tolvex::core {

namespace {

struct PageExtension {
    std::string_view extension;
    PageHandling handling;
};

// Every extension PHP pages have gone by, matched ignoring case. A .phps file is PHP source
// meant to be shown highlighted: it is neither sent nor run. A .phar archive runs its stub.
constexpr PageExtension kPageExtensions[] = {
    {".php", PageHandling::Run},  {".php3", PageHandling::Run}, {".php4", PageHandling::Run},
    {".php5", PageHandling::Run}, {".php7", PageHandling::Run}, {".php8", PageHandling::Run},
    {".ph3", PageHandling::Run},  {".ph4", PageHandling::Run},  {".phtml", PageHandling::Run},
    {".pht", PageHandling::Run},  {".phar", PageHandling::Run}, {".phps", PageHandling::Refuse},
};

}  // namespace

PageHandling pageHandling(std::string_view extension) {
    for (const PageExtension& row : kPageExtensions) {
        if (equalsIgnoringAsciiCase(extension, row.extension)) {
            return row.handling;
        }
    }
    return PageHandling::None;
}

PageHandling pageHandlingOfPath(std::string_view path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find_first_of("/\\", dot) != std::string_view::npos) {
        return PageHandling::None;
    }
    return pageHandling(path.substr(dot));
}

std::vector<std::size_t> pagePathSplits(std::string_view urlPath) {
    std::vector<std::size_t> splits;
    std::size_t segmentStart = 0;
    for (std::size_t at = 0; at < urlPath.size(); ++at) {
        if (!isPathSeparator(urlPath[at])) {
            continue;
        }
        std::string_view segment = urlPath.substr(segmentStart, at - segmentStart);
        std::size_t dot = segment.rfind('.');
        // A name before the extension: ".php" alone is a hidden file's name, not a page's.
        if (dot != std::string_view::npos && dot > 0 &&
            pageHandling(segment.substr(dot)) == PageHandling::Run) {
            splits.push_back(at);
        }
        segmentStart = at + 1;
    }
    return splits;
}

std::optional<PageRoute> findPagePathRoute(std::string_view rootFolder, std::string_view urlPath,
                                           std::size_t localPathCapacity) {
    const bool rooted = !urlPath.empty() && isPathSeparator(urlPath.front());
    for (std::size_t split : pagePathSplits(urlPath)) {
        PageRoute route;
        route.scriptPath = std::string(rootFolder) + (rooted ? "" : "/");
        route.scriptPath.append(urlPath.substr(0, split));
        if (route.scriptPath.size() > localPathCapacity) {
            return std::nullopt;  // every later candidate is longer still
        }
        if (platform::entryKind(route.scriptPath, &route.identity) == platform::EntryKind::File) {
            route.scriptName = std::string(urlPath.substr(0, split));
            route.pathInfo = std::string(urlPath.substr(split));
            return route;
        }
    }
    return std::nullopt;
}

std::optional<PageRoute> fallbackPageRoute(std::string_view rootFolder,
                                           std::string_view fallbackPage) {
    if (fallbackPage.empty()) {
        return std::nullopt;
    }
    PageRoute route;
    route.scriptName = isPathSeparator(fallbackPage.front()) ? std::string() : std::string("/");
    route.scriptName.append(fallbackPage);
    route.scriptPath = std::string(rootFolder) + route.scriptName;
    return route;
}

}  // namespace tolvex::core
