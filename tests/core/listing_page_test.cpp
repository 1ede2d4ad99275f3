// The visitor's listing page on its own: the natural order of names, the order a query asks for,
// sizes and dates as shown, the entries' order, and the page's markup (names escaped and linked
// right, the path's links, no outside resource, the zip link and the upload form on demand).
// The page in a real browser is in visitor_browser_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/listing_page.h"

namespace tolvex::core {
namespace {

using platform::DirectoryEntry;

TEST(CompareNaturally, OrdersAsAPersonReadsAndIsATotalOrder) {
    // Each name comes after every name before it: digits by value, case ignored, then bytes.
    const std::vector<std::string> sorted = {
        "",
        "0",
        "000",  // the same value as "0": the bytes decide
        "1",
        "01a",
        "1a",
        "2",
        "10",
        "99999999999999999999999999999",  // longer than any integer type
        "100000000000000000000000000000",
        "a",
        "A1",
        "a01",  // "a1" and "a01" have one value: "A1" < "a01" < "a1" byte-wise
        "a1",
        "a2.txt",
        "a10.txt",
        "alpha",
        "Beta",
        "file2",
        "File10",
        "file10b",
        "gamma",
        "z",
        "\xC3\xA9t\xC3\xA9",  // UTF-8 bytes after every ASCII letter
    };
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        for (std::size_t j = 0; j < sorted.size(); ++j) {
            EXPECT_EQ(compareNaturally(sorted[i], sorted[j]), i <=> j)
                << "\"" << sorted[i] << "\" against \"" << sorted[j] << "\"";
        }
    }
    std::vector<std::string> shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::sort(shuffled.begin(), shuffled.end(), [](const std::string& a, const std::string& b) {
        return compareNaturally(a, b) < 0;
    });
    EXPECT_EQ(shuffled, sorted);
}

TEST(ListingOrder, QueriesGiveTheirOrderAndAnythingElseTheNameUpwards) {
    const ListingOrder nameUp{ListingSortKey::Name, false};
    struct Case {
        const char* name;
        const char* query;
        ListingOrder order;
    };
    const Case cases[] = {
        {"no query", "", nameUp},
        {"a lone question mark", "?", nameUp},
        {"size down", "?sort=size&order=desc", {ListingSortKey::Size, true}},
        {"without the question mark", "sort=date&order=asc", {ListingSortKey::Date, false}},
        {"order first", "?order=desc&sort=date", {ListingSortKey::Date, true}},
        {"upper case", "?SORT=Size&Order=DESC", {ListingSortKey::Size, true}},
        {"unknown key", "?sort=colour&order=desc", {ListingSortKey::Name, true}},
        {"unknown order", "?sort=size&order=up", {ListingSortKey::Size, false}},
        {"empty values", "?sort=&order=", nameUp},
        {"the last one counts",
         "?sort=size&sort=date&order=desc&order=asc",
         {ListingSortKey::Date, false}},
        {"an unknown last one counts too", "?sort=size&sort=x", nameUp},
        {"names without values", "?sort&order&zip", nameUp},
        {"other parameters", "?zip&x=1&sort=date&&y", {ListingSortKey::Date, false}},
        {"a value that only starts right", "?sort=sizes&order=descending", nameUp},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseListingOrder(c.query), c.order) << c.name;
    }
    for (ListingSortKey key : {ListingSortKey::Name, ListingSortKey::Size, ListingSortKey::Date}) {
        for (bool descending : {false, true}) {
            ListingOrder order{key, descending};
            EXPECT_EQ(parseListingOrder(listingOrderQuery(order)), order)
                << listingOrderQuery(order);
        }
    }
    EXPECT_EQ(listingOrderQuery({ListingSortKey::Size, true}), "?sort=size&order=desc");
}

TEST(EntrySizeAndTime, ShowAsThePageWritesThem) {
    struct SizeCase {
        std::int64_t bytes;
        const char* shown;
    };
    const SizeCase sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1075, "1 KB"},              // 1.05 KB: one decimal only where it is not ".0"
        {1127, "1.1 KB"},            // 1.1005 KB
        {10 * 1024 - 1, "10 KB"},    // 9.999 KB rounds up to 10, shown whole
        {10 * 1024 + 600, "11 KB"},  // 10.59 KB
        {1023 * 1024 + 511, "1023 KB"},
        {1023 * 1024 + 512, "1 MB"},  // 1023.5 KB would show as 1024 KB
        {1310720, "1.3 MB"},          // 1.25 MB
        {640LL << 20, "640 MB"},
        {5LL << 30, "5 GB"},
        {3LL << 40, "3072 GB"},
        {-5, "0 B"},
        {std::numeric_limits<std::int64_t>::max(), "8589934592 GB"},
    };
    for (const SizeCase& c : sizes) {
        EXPECT_EQ(formatEntrySize(c.bytes), c.shown) << c.bytes;
    }
    constexpr std::int64_t second = 1'000'000'000;
    struct TimeCase {
        std::int64_t nanoseconds;
        const char* shown;
    };
    const TimeCase times[] = {
        {1798233245 * second + 500'000'000, "2026-12-25 21:14"},
        {1798233299 * second + 999'999'999, "2026-12-25 21:14"},  // seconds are cut, not rounded
        {0, "1970-01-01 00:00"},
        {-1, "1969-12-31 23:59"},
        {-60 * second, "1969-12-31 23:59"},
        {-60 * second - 1, "1969-12-31 23:58"},
        {951782400LL * second, "2000-02-29 00:00"},
        {std::numeric_limits<std::int64_t>::max(), "2262-04-11 23:47"},
        {std::numeric_limits<std::int64_t>::min(), "1677-09-21 00:12"},
    };
    for (const TimeCase& c : times) {
        EXPECT_EQ(formatEntryTime(c.nanoseconds), c.shown) << c.nanoseconds;
    }
}

std::vector<DirectoryEntry> sampleEntries() {
    return {
        {"file10.txt", false, 300, 3},  {"File2.txt", false, 100, 1}, {"docs", true, 0, 5},
        {"archive.zip", false, 300, 2}, {"Beta", true, 0, 4},         {"alpha", true, 0, 6},
    };
}

std::vector<std::string> namesIn(const std::vector<DirectoryEntry>& entries) {
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : entries) {
        names.push_back(entry.name);
    }
    return names;
}

TEST(SortListingEntries, FoldersComeFirstInEveryOrderAndTiesGoByName) {
    struct Case {
        const char* name;
        ListingOrder order;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"name up",
         {ListingSortKey::Name, false},
         {"alpha", "Beta", "docs", "archive.zip", "File2.txt", "file10.txt"}},
        {"name down",
         {ListingSortKey::Name, true},
         {"docs", "Beta", "alpha", "file10.txt", "File2.txt", "archive.zip"}},
        {"size up",
         {ListingSortKey::Size, false},
         {"alpha", "Beta", "docs", "File2.txt", "archive.zip", "file10.txt"}},
        {"size down",
         {ListingSortKey::Size, true},
         {"docs", "Beta", "alpha", "file10.txt", "archive.zip", "File2.txt"}},
        {"date up",
         {ListingSortKey::Date, false},
         {"Beta", "docs", "alpha", "File2.txt", "archive.zip", "file10.txt"}},
        {"date down",
         {ListingSortKey::Date, true},
         {"alpha", "docs", "Beta", "file10.txt", "archive.zip", "File2.txt"}},
    };
    for (const Case& c : cases) {
        std::vector<DirectoryEntry> entries = sampleEntries();
        sortListingEntries(entries, c.order);
        EXPECT_EQ(namesIn(entries), c.names) << c.name;
    }
}

bool holds(const std::string& page, const std::string& piece) {
    return page.find(piece) != std::string::npos;
}

TEST(ListingPage, EveryNameIsShownEscapedAndLinkedEncodedRelativeToTheFolder) {
    struct Case {
        const char* name;
        DirectoryEntry entry;
        std::string link;   // the href as the page writes it
        std::string shown;  // the link's text as the page writes it
    };
    const Case cases[] = {
        {"blank", {"a b.txt", false}, "a%20b.txt", "a b.txt"},
        {"hash, question mark, percent", {"#1?x=%41", false}, "%231%3Fx%3D%2541", "#1?x=%41"},
        {"ampersand and quotes",
         {"a&b \"q\" 'r'", false},
         "a%26b%20%22q%22%20%27r%27",
         "a&amp;b &quot;q&quot; &#39;r&#39;"},
        {"markup",
         {"<script>x</script>", false},
         "%3Cscript%3Ex%3C/script%3E",
         "&lt;script&gt;x&lt;/script&gt;"},
        {"UTF-8", {"\xC3\xA9t\xC3\xA9.txt", false}, "%C3%A9t%C3%A9.txt", "\xC3\xA9t\xC3\xA9.txt"},
        {"leading dash", {"-rf", false}, "-rf", "-rf"},
        {"looks like a URL", {"http:x", false}, "http%3Ax", "http:x"},
        {"looks like another host",
         {"javascript:alert(1)", false},
         "javascript%3Aalert%281%29",
         "javascript:alert(1)"},
        {"folder", {"my <docs>", true}, "my%20%3Cdocs%3E/", "my &lt;docs&gt;/"},
    };
    std::vector<DirectoryEntry> entries;
    for (const Case& c : cases) {
        entries.push_back(c.entry);
    }
    entries.push_back({".", true});
    entries.push_back({"..", true});
    const std::string page = renderListingPage("/", entries, {}, {});
    for (const Case& c : cases) {
        EXPECT_TRUE(holds(page, "<a href=\"" + c.link + "\">" + c.shown + "</a>")) << c.name;
    }
    EXPECT_FALSE(holds(page, "<script>x")) << page;
    EXPECT_FALSE(holds(page, "href=\"./\"")) << page;
    EXPECT_FALSE(holds(page, "href=\"../\"")) << "the root has no parent row";
    EXPECT_TRUE(holds(page, "1 folder, 8 files")) << page;
}

TEST(ListingPage, TheFoldersPathTitlesThePageAndEachOfItsPartsIsALink) {
    const std::string page =
        renderListingPage("/docs/a b/<x>/", {{"f", false, 5, 1}}, {ListingSortKey::Size, true}, {});
    EXPECT_TRUE(holds(page, "<title>Index of /docs/a b/&lt;x&gt;/</title>")) << page;
    EXPECT_TRUE(holds(page,
                      "<a href=\"/\" aria-label=\"Root folder\">/</a><a href=\"/docs/\">docs</a>/"
                      "<a href=\"/docs/a%20b/\">a b</a>/<a href=\"/docs/a%20b/%3Cx%3E/\">&lt;x&gt;"
                      "</a>/"))
        << page;
    EXPECT_TRUE(holds(page, "<a href=\"../\">")) << "a folder below the root has a parent row";
    // The size heading turns the order round; the others start upwards for names and downwards
    // for dates.
    EXPECT_TRUE(holds(page, "<a href=\"?sort=size&amp;order=asc\">Size \u25BC</a>")) << page;
    EXPECT_TRUE(holds(page, "<a href=\"?sort=name&amp;order=asc\">Name</a>")) << page;
    EXPECT_TRUE(holds(page, "<a href=\"?sort=date&amp;order=desc\">Modified (UTC)</a>")) << page;
    EXPECT_TRUE(holds(page,
                      "<td class=\"s\">5 B</td><td class=\"t\"><time><span>1970-01-01</span> "
                      "<span>00:00</span></time>"))
        << page;
    // Empty parts and a path without its ends give the same folder.
    EXPECT_EQ(
        renderListingPage("docs//a b/<x>", {{"f", false, 5, 1}}, {ListingSortKey::Size, true}, {}),
        page);
}

TEST(ListingPage, IsSelfContainedSmallAndHasTheZipLinkAndTheUploadFormOnlyWhenAsked) {
    const ListingPageOptions everything{true, true};
    const std::string bare = renderListingPage("/", {}, {}, {});
    const std::string full = renderListingPage("/docs/a b/", {}, {}, everything);
    for (const std::string& page : {bare, full}) {
        EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page;
        EXPECT_TRUE(holds(
            page, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"));
        EXPECT_TRUE(holds(page, "prefers-color-scheme:dark"));
        EXPECT_LT(page.size(), 8192u);
        // Nothing from elsewhere: no address with a scheme or a host, no fetched style, script,
        // picture or font, and no slot left unfilled.
        for (const char* outside : {"://", "src=", "url(", "@import", "@font-face", "{{"}) {
            EXPECT_FALSE(holds(page, outside)) << outside;
        }
    }
    EXPECT_TRUE(holds(bare, "This folder is empty."));
    EXPECT_FALSE(holds(bare, kFolderZipQuery.data()));
    EXPECT_FALSE(holds(bare, "<form"));
    EXPECT_TRUE(holds(full, "<a class=\"zip\" href=\"/docs/a%20b/?zip\" download>"));
    EXPECT_TRUE(holds(full,
                      "<form id=\"up\" method=\"post\" action=\"/docs/a%20b/\" "
                      "enctype=\"multipart/form-data\" data-field=\"files\">"))
        << full;
    EXPECT_TRUE(holds(full, "<input type=\"file\" name=\"files\" multiple>"));
    EXPECT_TRUE(holds(full, "<input type=\"file\" name=\"files\" webkitdirectory multiple>"));
    EXPECT_TRUE(holds(full, "<progress"));
}

}  // namespace
}  // namespace tolvex::core
