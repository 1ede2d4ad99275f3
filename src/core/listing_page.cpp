// The visitor's listing page: the order of entries, their sizes and dates as shown, and the one
// page template with its slots filled.
#include "core/listing_page.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/http_date.h"
#include "core/text_transforms.h"

namespace tolvex::core {

namespace {

unsigned char lowerAscii(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// The run of digits at the text's start.
std::string_view digitRun(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && isAsciiDigit(text[end])) {
        ++end;
    }
    return text.substr(0, end);
}

std::string_view withoutLeadingZeros(std::string_view digits) {
    std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

}  // namespace

std::strong_ordering compareNaturally(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            std::string_view left = digitRun(a.substr(i));
            std::string_view right = digitRun(b.substr(j));
            // Values of any length: the one with more significant digits is larger, else the
            // digits decide as text.
            std::string_view leftValue = withoutLeadingZeros(left);
            std::string_view rightValue = withoutLeadingZeros(right);
            if (leftValue.size() != rightValue.size()) {
                return leftValue.size() <=> rightValue.size();
            }
            if (int order = leftValue.compare(rightValue); order != 0) {
                return order <=> 0;
            }
            i += left.size();
            j += right.size();
            continue;
        }
        if (lowerAscii(a[i]) != lowerAscii(b[j])) {
            return lowerAscii(a[i]) <=> lowerAscii(b[j]);
        }
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size())) {
        return i < a.size() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    return a.compare(b) <=> 0;
}

namespace {

struct SortKeyName {
    ListingSortKey key;
    std::string_view name;
};
constexpr std::array<SortKeyName, 3> kSortKeyNames = {{
    {ListingSortKey::Name, "name"},
    {ListingSortKey::Size, "size"},
    {ListingSortKey::Date, "date"},
}};

std::string_view sortKeyName(ListingSortKey key) {
    for (const SortKeyName& known : kSortKeyNames) {
        if (known.key == key) {
            return known.name;
        }
    }
    return "name";
}

}  // namespace

ListingOrder parseListingOrder(std::string_view query) {
    if (query.starts_with('?')) {
        query.remove_prefix(1);
    }
    ListingOrder order;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view parameter = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string_view name = parameter.substr(0, equals);
        std::string_view value = parameter.substr(equals + 1);
        if (equalsIgnoringAsciiCase(name, "sort")) {
            order.key = ListingSortKey::Name;
            for (const SortKeyName& known : kSortKeyNames) {
                if (equalsIgnoringAsciiCase(value, known.name)) {
                    order.key = known.key;
                }
            }
        } else if (equalsIgnoringAsciiCase(name, "order")) {
            order.descending = equalsIgnoringAsciiCase(value, "desc");
        }
    }
    return order;
}

std::string listingOrderQuery(ListingOrder order) {
    return "?sort=" + std::string(sortKeyName(order.key)) +
           (order.descending ? "&order=desc" : "&order=asc");
}

void sortListingEntries(std::vector<platform::DirectoryEntry>& entries, ListingOrder order) {
    auto keyOrder = [&](const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) {
        switch (order.key) {
            case ListingSortKey::Size:
                return a.size <=> b.size;
            case ListingSortKey::Date:
                return a.modifiedNanoseconds <=> b.modifiedNanoseconds;
            case ListingSortKey::Name:
                break;
        }
        return std::strong_ordering::equal;
    };
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        if (a.isFolder != b.isFolder) {
            return a.isFolder;
        }
        std::strong_ordering found = keyOrder(a, b);
        if (found == std::strong_ordering::equal) {
            found = compareNaturally(a.name, b.name);
        }
        return order.descending ? found > 0 : found < 0;
    });
}

std::string formatEntrySize(std::int64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(std::max<std::int64_t>(bytes, 0)) + " B";
    }
    constexpr std::array<std::string_view, 3> units = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // The unit is chosen as it will be rounded, so that 1023.6 KB shows as "1 MB", never "1024 KB".
    while (unit + 1 < units.size() && value >= 1023.5) {
        value /= 1024;
        ++unit;
    }
    long long tenths = std::llround(value * 10);
    std::string shown = tenths < 100 && tenths % 10 != 0
                            ? std::to_string(tenths / 10) + "." + std::to_string(tenths % 10)
                            : std::to_string(std::llround(value));
    return shown + " " + std::string(units[unit]);
}

std::string formatEntryTime(std::int64_t nanosecondsSinceEpoch) {
    constexpr std::int64_t kNanosecondsPerMinute = 60'000'000'000;
    std::int64_t minutes = nanosecondsSinceEpoch / kNanosecondsPerMinute;
    if (nanosecondsSinceEpoch % kNanosecondsPerMinute < 0) {
        --minutes;  // before the epoch: the minute that holds the time, not the one after it
    }
    std::int64_t days = minutes / 1440;
    std::int64_t minuteOfDay = minutes % 1440;
    if (minuteOfDay < 0) {
        minuteOfDay += 1440;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, &year, &month, &day);
    // Written without printf: "%lld" is not in every C runtime the program is built for.
    auto padded = [](std::int64_t value, std::size_t width) {
        std::string digits = std::to_string(value);
        return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
    };
    return padded(year, 4) + "-" + padded(month, 2) + "-" + padded(day, 2) + " " +
           padded(minuteOfDay / 60, 2) + ":" + padded(minuteOfDay % 60, 2);
}

namespace {

// The page. "{{slot}}" marks what renderListingPage fills in; nothing else in it is changed, and
// no style rule or script holds "{{". The style fits a 390 px phone without zooming: the text
// at 16 px, every link and control at least 44 px tall, long names wrapping inside their row.
constexpr std::string_view kPageTemplate = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>{{title}}</title>
<style>
:root{--bg:#fff;--fg:#202124;--dim:#5f6368;--line:#dadce0;--link:#1a56c4;--hi:#eef3fd}
@media (prefers-color-scheme:dark){:root{--bg:#15171a;--fg:#e8eaed;--dim:#a0a6ad;
--line:#3c4043;--link:#8ab4f8;--hi:#1f2937}}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0 auto;max-width:64rem;padding:0 .75rem 2rem;background:var(--bg);color:var(--fg);
font:1rem/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
body.drop{outline:3px dashed var(--link);outline-offset:-6px}
a{color:var(--link);text-decoration:none}
a:hover{text-decoration:underline}
h1{margin:.5rem 0;font-size:1.25rem;display:flex;flex-wrap:wrap;align-items:center;
overflow-wrap:anywhere}
h1 a,.bar a,th a{display:inline-flex;align-items:center;min-height:2.75rem;padding:0 .3rem}
summary{min-height:2.75rem;line-height:2.75rem;padding:0 .3rem;color:var(--link);cursor:pointer}
h1 a:first-child{min-width:2.75rem;justify-content:center}
.bar,form{display:flex;flex-wrap:wrap;gap:.5rem;align-items:center;margin:.5rem 0}
input,button{font:inherit;color:var(--fg);min-height:2.75rem}
input[type=search]{flex:1 1 12rem;padding:0 .75rem;border:1px solid var(--line);
border-radius:.5rem;background:var(--bg)}
input[type=file]{max-width:100%}
input::file-selector-button,button{min-height:2.75rem;padding:0 1rem;border:1px solid var(--line);
border-radius:.5rem;background:var(--hi);color:var(--fg);font:inherit}
progress{flex:1 1 100%;height:.75rem}
table{width:100%;border-collapse:collapse}
th{text-align:left;font-size:.875rem;font-weight:600;color:var(--dim);
border-bottom:2px solid var(--line)}
td{padding:0 .3rem;border-bottom:1px solid var(--line)}
td.n{overflow-wrap:anywhere;word-break:break-word}
td.n a{display:flex;align-items:center;min-height:2.75rem;padding:.3rem 0}
tr.d td.n a{font-weight:600}
tbody tr:hover{background:var(--hi)}
.s,.t{text-align:right;white-space:nowrap;color:var(--dim);font-size:.875rem}
th.s,th.t{text-align:right}
.t span{white-space:nowrap}
@media (max-width:30rem){.t{white-space:normal;width:5.5em}}
.sum{color:var(--dim);font-size:.875rem}
</style>
</head>
<body>
<h1>{{path}}</h1>
<div class="bar">{{zip}}<input type="search" id="filter" placeholder="Filter" aria-label="Filter names" hidden></div>
{{upload}}<table id="list">
<thead><tr>{{heads}}</tr></thead>
<tbody>
{{rows}}</tbody>
</table>
<p class="sum">{{summary}}</p>
<script>
(function(){
var f=document.getElementById('filter'),rows=document.querySelectorAll('#list tbody tr.e');
f.hidden=false;
f.addEventListener('input',function(){var q=f.value.toLowerCase();
rows.forEach(function(r){r.hidden=q!==''&&r.cells[0].textContent.toLowerCase().indexOf(q)<0;});});
var u=document.getElementById('up');
if(!u)return;
var bar=u.querySelector('progress'),note=u.querySelector('output');
if(!('webkitdirectory' in document.createElement('input')))document.getElementById('dir').hidden=true;
function send(data){var x=new XMLHttpRequest();x.open('POST',u.action);bar.hidden=false;bar.value=0;
x.upload.onprogress=function(e){if(e.lengthComputable)bar.value=e.loaded/e.total;};
x.onload=function(){if(x.status<400)location.reload();else note.textContent=x.status+' '+x.statusText;};
x.onerror=function(){note.textContent='The upload failed.';};x.send(data);}
u.addEventListener('submit',function(e){e.preventDefault();send(new FormData(u));});
var b=document.body;
b.addEventListener('dragover',function(e){e.preventDefault();b.classList.add('drop');});
b.addEventListener('dragleave',function(e){if(!e.relatedTarget)b.classList.remove('drop');});
b.addEventListener('drop',function(e){e.preventDefault();b.classList.remove('drop');
var d=new FormData(),files=e.dataTransfer.files;
for(var i=0;i<files.length;i++)d.append(u.dataset.field,files[i]);if(files.length)send(d);});
})();
</script>
</body>
</html>
)";

// The upload form, folded away under its summary so that on a phone the list comes first:
// posted as it stands without JavaScript; the script above sends it, or the files dropped onto
// the page, with a progress bar, and hides the folder picker where the browser has none. A picked
// folder's files come with their relative paths as file names.
constexpr std::string_view kUploadTemplate =
    R"(<details><summary>Upload files</summary>
<form id="up" method="post" action="{{action}}" enctype="multipart/form-data" data-field="{{field}}">
<label>Files <input type="file" name="{{field}}" multiple></label>
<label id="dir">Folder <input type="file" name="{{field}}" webkitdirectory multiple></label>
<button type="submit">Upload</button>
<progress max="1" value="0" hidden></progress><output></output>
</form>
</details>
)";

struct Slot {
    std::string_view name;
    std::string value;
};

// The template with each "{{name}}" replaced by its slot's value; a name without a slot stays.
std::string fillTemplate(std::string_view pageTemplate, const std::vector<Slot>& slots) {
    std::string page;
    page.reserve(pageTemplate.size() + 4096);
    for (;;) {
        std::size_t open = pageTemplate.find("{{");
        std::size_t close = pageTemplate.find("}}", open);
        if (open == std::string_view::npos || close == std::string_view::npos) {
            page.append(pageTemplate);
            return page;
        }
        page.append(pageTemplate.substr(0, open));
        std::string_view name = pageTemplate.substr(open + 2, close - open - 2);
        auto slot = std::find_if(slots.begin(), slots.end(),
                                 [&](const Slot& known) { return known.name == name; });
        page.append(slot != slots.end() ? std::string_view(slot->value)
                                        : pageTemplate.substr(open, close + 2 - open));
        pageTemplate.remove_prefix(close + 2);
    }
}

// The folder's path split into its parts, empty ones left out.
std::vector<std::string_view> pathSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        if (slash != 0) {
            segments.push_back(path.substr(0, slash));
        }
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return segments;
}

// The path's parts as links, the root's too: "/", "docs", "a b", each to its own folder.
std::string pathLinks(const std::vector<std::string_view>& segments) {
    std::string links = "<a href=\"/\" aria-label=\"Root folder\">/</a>";
    std::string prefix = "/";
    for (std::string_view segment : segments) {
        prefix.append(segment).push_back('/');
        links += "<a href=\"" + percentEncodePath(prefix) + "\">" + escapeHtml(segment) + "</a>/";
    }
    return links;
}

// A column's heading: a link to the order by its key, the other way round when the page is
// already in it (a first choice of size or date shows the largest and the newest first).
std::string columnHeading(ListingSortKey key, std::string_view label, std::string_view cellClass,
                          ListingOrder current) {
    bool isCurrent = current.key == key;
    ListingOrder next{key, isCurrent ? !current.descending : key != ListingSortKey::Name};
    std::string query = listingOrderQuery(next);
    std::string heading = "<th class=\"" + std::string(cellClass) + "\"";
    if (isCurrent) {
        heading += current.descending ? " aria-sort=\"descending\"" : " aria-sort=\"ascending\"";
    }
    heading += "><a href=\"" + escapeHtml(query) + "\">" + std::string(label);
    if (isCurrent) {
        heading += current.descending ? " \u25BC" : " \u25B2";
    }
    return heading + "</a></th>";
}

std::string entryRow(const platform::DirectoryEntry& entry) {
    std::string row = entry.isFolder ? "<tr class=\"e d\"><td class=\"n\"><a href=\""
                                     : "<tr class=\"e\"><td class=\"n\"><a href=\"";
    row += percentEncodePath(entry.name);
    row += entry.isFolder ? "/\">" : "\">";
    row += escapeHtml(entry.name);
    row += entry.isFolder ? "/</a></td><td class=\"s\">\u2014</td>" : "</a></td><td class=\"s\">";
    if (!entry.isFolder) {
        row += formatEntrySize(entry.size) + "</td>";
    }
    // 0 is the time of an entry the system could not examine: it shows none.
    row += "<td class=\"t\">";
    if (entry.modifiedNanoseconds != 0) {
        // The date and the time each keep to one line: a narrow column breaks between them.
        std::string shown = formatEntryTime(entry.modifiedNanoseconds);
        std::size_t blank = shown.find(' ');
        row += "<time><span>" + shown.substr(0, blank) + "</span> <span>" +
               shown.substr(blank + 1) + "</span></time>";
    }
    return row + "</td></tr>\n";
}

std::string countOf(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

std::string renderListingPage(std::string_view folderUrlPath,
                              std::vector<platform::DirectoryEntry> entries, ListingOrder order,
                              const ListingPageOptions& options) {
    std::erase_if(entries, [](const platform::DirectoryEntry& entry) {
        return entry.name == "." || entry.name == ".." || entry.name.empty();
    });
    sortListingEntries(entries, order);

    std::vector<std::string_view> segments = pathSegments(folderUrlPath);
    std::string folderPath = "/";
    for (std::string_view segment : segments) {
        folderPath.append(segment).push_back('/');
    }
    std::string rows;
    if (!segments.empty()) {
        rows +=
            "<tr class=\"p\"><td class=\"n\" colspan=\"3\"><a href=\"../\">\u2191 Parent "
            "folder</a></td></tr>\n";
    }
    std::size_t folders = 0;
    for (const platform::DirectoryEntry& entry : entries) {
        rows += entryRow(entry);
        folders += entry.isFolder ? 1 : 0;
    }
    std::string summary = entries.empty() ? std::string("This folder is empty.")
                                          : countOf(folders, "folder", "folders") + ", " +
                                                countOf(entries.size() - folders, "file", "files");
    std::string upload;
    if (options.uploadForm) {
        upload = fillTemplate(kUploadTemplate, {{"action", percentEncodePath(folderPath)},
                                                {"field", std::string(kUploadFieldName)}});
    }
    std::string zip;
    if (options.zipLink) {
        zip = "<a class=\"zip\" href=\"" + percentEncodePath(folderPath) +
              std::string(kFolderZipQuery) + "\" download>Download this folder as zip</a>";
    }
    return fillTemplate(
        kPageTemplate,
        {{"title", "Index of " + escapeHtml(folderPath)},
         {"path", pathLinks(segments)},
         {"zip", zip},
         {"upload", upload},
         {"heads", columnHeading(ListingSortKey::Name, "Name", "n", order) +
                       columnHeading(ListingSortKey::Size, "Size", "s", order) +
                       columnHeading(ListingSortKey::Date, "Modified (UTC)", "t", order)},
         {"rows", rows},
         {"summary", summary}});
}

}  // namespace tolvex::core
