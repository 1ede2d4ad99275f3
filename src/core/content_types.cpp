#include "core/content_types.h"

#include "core/text_transforms.h"

namespace tolvex::core {

namespace {

struct MimeRow {
    std::string_view extension;
    std::string_view contentType;
};

// Extension (from the last "." of the path) to content type: an exact match first, then one
// ignoring ASCII case, so that photo.JPG is an image too.
constexpr MimeRow kMimeTable[] = {
    {".asf", "video/x-ms-asf"},
    {".asx", "video/x-ms-asf"},
    {".avi", "video/x-msvideo"},
    {".bin", "application/octet-stream"},
    {".bmp", "image/bmp"},
    {".bz2", "application/x-bzip2"},
    {".class", "application/octet-stream"},
    {".css", "text/css"},
    {".doc", "application/msword"},
    {".dvi", "application/x-dvi"},
    {".eps", "application/postscript"},
    {".exe", "application/octet-stream"},
    {".gif", "image/gif"},
    {".gz", "application/x-gzip"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".php", "text/html"},
    {".bat", "text/html"},
    {".jar", "application/octet-stream"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "application/x-javascript"},
    {".mov", "video/quicktime"},
    {".mp2", "audio/mpeg"},
    {".mp3", "audio/mpeg"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".pdf", "application/pdf"},
    {".rtf", "application/rtf"},
    {".sgm", "text/x-sgml"},
    {".sgml", "text/x-sgml"},
    {".swf", "application/x-shockwave-flash"},
    {".tar", "application/x-tar"},
    {".tex", "application/x-tex"},
    {".tgz", "application/x-tar"},
    {".txt", "text/plain"},
    {".wav", "audio/x-wav"},
    {".xls", "application/x-excel"},
    {".xml", "text/xml"},
    {".xsl", "text/xsl"},
    {".zip", "application/zip"},
    // The types browsers insist on (a module, an SVG image, WebAssembly) and the files users
    // serve every day, with their registered types.
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".ico", "image/vnd.microsoft.icon"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".json", "application/json"},
    {".mjs", "text/javascript"},
    {".wasm", "application/wasm"},
    {".webmanifest", "application/manifest+json"},
    {".xhtml", "application/xhtml+xml"},
    {".csv", "text/csv"},
    {".md", "text/markdown"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".webm", "video/webm"},
    {".ogv", "video/ogg"},
    {".mkv", "video/matroska"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".flac", "audio/flac"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".7z", "application/x-7z-compressed"},
    {".epub", "application/epub+zip"},
    // What today's sites and applications serve beside them, as nginx's mime.types and the
    // IANA registry name them: subtitles, phone photos, source maps, streaming playlists,
    // 3D models, linked data, calendars, configuration and Android packages.
    {".vtt", "text/vtt"},
    {".srt", "application/x-subrip"},
    {".heic", "image/heic"},
    {".heif", "image/heif"},
    {".jxl", "image/jxl"},
    {".apng", "image/apng"},
    {".map", "application/json"},
    {".jsonld", "application/ld+json"},
    {".geojson", "application/geo+json"},
    {".ics", "text/calendar"},
    {".m3u8", "application/vnd.apple.mpegurl"},
    {".mpd", "application/dash+xml"},
    {".ts", "video/mp2t"},
    {".m4s", "video/iso.segment"},
    {".weba", "audio/webm"},
    {".3gp", "video/3gpp"},
    {".glb", "model/gltf-binary"},
    {".gltf", "model/gltf+json"},
    {".yaml", "application/yaml"},
    {".yml", "application/yaml"},
    {".toml", "application/toml"},
    {".rss", "application/rss+xml"},
    {".atom", "application/atom+xml"},
    {".apk", "application/vnd.android.package-archive"},
    {".xz", "application/x-xz"},
    {".zst", "application/zstd"},
};

}  // namespace

std::string_view contentTypeFor(std::string_view path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    std::string_view extension = path.substr(dot);
    for (const MimeRow& row : kMimeTable) {
        if (row.extension == extension) {
            return row.contentType;
        }
    }
    for (const MimeRow& row : kMimeTable) {
        if (equalsIgnoringAsciiCase(row.extension, extension)) {
            return row.contentType;
        }
    }
    return {};
}

}  // namespace tolvex::core
