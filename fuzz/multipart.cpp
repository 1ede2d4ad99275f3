// Fuzzes the multipart/form-data reader and the upload name rule. The input's first byte picks
// how the rest is cut into feeds; up to the first newline the rest is a Content-Type value
// (whose boundary, when it names a good one, reads the body; "XyZ" otherwise), and after it a
// body as a client might send it. The body's bytes are also put into a body of our own, which
// must read back whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/multipart.h"
#include "core/upload_names.h"
#include "fuzz_check.h"

namespace {

using namespace tolvex::core;

struct Reading {
    std::string heads;  // each part's head, one line each
    std::vector<std::string> data;
    std::size_t ended = 0;
    MultipartError error = MultipartError::None;
    bool operator==(const Reading&) const = default;
};

// Checks what the upload rule says of a name that came in a part's head.
void checkName(const MultipartPartHead& head);

// Feeds body in pieces whose sizes follow from pattern (0: whole), checking on the way that
// every data piece lies inside its own feed or the delimiter, and that an error stays.
Reading read(std::string_view boundary, std::string_view body, unsigned pattern) {
    MultipartParser parser(boundary);
    Reading found;
    std::vector<MultipartEvent> events;
    for (std::size_t feeds = 0; !body.empty(); ++feeds) {
        std::size_t size = body.size();
        if (pattern != 0) {
            size = std::min(size, std::size_t{1} + (pattern * (feeds + 5)) % 29);
        }
        std::string piece(body.substr(0, size));  // dies with the feed
        body.remove_prefix(size);
        events.clear();
        MultipartError before = found.error;
        found.error = parser.feed(piece, events);
        if (before != MultipartError::None) {
            TOLVEX_FUZZ_CHECK(found.error == before && events.empty());
        }
        for (const MultipartEvent& event : events) {
            switch (event.kind) {
                case MultipartEventKind::PartBegin:
                    TOLVEX_FUZZ_CHECK(found.ended == found.data.size());
                    found.heads += event.head.fieldName + "|" +
                                   (event.head.hasFileName ? "file:" : "field:") +
                                   event.head.sentFileName + "|" + event.head.contentType + "\n";
                    found.data.emplace_back();
                    checkName(event.head);
                    break;
                case MultipartEventKind::PartData: {
                    TOLVEX_FUZZ_CHECK(!event.bytes.empty() && !found.data.empty() &&
                                      found.ended < found.data.size());
                    const char* start = event.bytes.data();
                    const char* end = start + event.bytes.size();
                    std::string_view delimiter = parser.delimiter();
                    TOLVEX_FUZZ_CHECK(
                        (start >= piece.data() && end <= piece.data() + piece.size()) ||
                        (start >= delimiter.data() && end <= delimiter.data() + delimiter.size()));
                    found.data.back().append(event.bytes);
                    break;
                }
                case MultipartEventKind::PartEnd:
                    TOLVEX_FUZZ_CHECK(found.ended + 1 == found.data.size());
                    ++found.ended;
                    break;
            }
        }
    }
    MultipartError atEnd = parser.finish();
    TOLVEX_FUZZ_CHECK(found.error == MultipartError::None || atEnd == found.error);
    TOLVEX_FUZZ_CHECK((atEnd == MultipartError::None) == parser.ended());
    found.error = atEnd;
    return found;
}

// A reference for valid UTF-8, written from RFC 3629's table of well-formed byte sequences.
bool isUtf8(std::string_view text) {
    auto in = [](unsigned char byte, unsigned low, unsigned high) {
        return byte >= low && byte <= high;
    };
    for (std::size_t i = 0; i < text.size();) {
        auto b = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        std::size_t length = 0;
        if (b(0) <= 0x7F) {
            length = 1;
        } else if (in(b(0), 0xC2, 0xDF) && in(b(1), 0x80, 0xBF)) {
            length = 2;
        } else if ((b(0) == 0xE0 && in(b(1), 0xA0, 0xBF)) ||
                   ((in(b(0), 0xE1, 0xEC) || in(b(0), 0xEE, 0xEF)) && in(b(1), 0x80, 0xBF)) ||
                   (b(0) == 0xED && in(b(1), 0x80, 0x9F))) {
            length = in(b(2), 0x80, 0xBF) ? 3 : 0;
        } else if ((b(0) == 0xF0 && in(b(1), 0x90, 0xBF)) ||
                   (in(b(0), 0xF1, 0xF3) && in(b(1), 0x80, 0xBF)) ||
                   (b(0) == 0xF4 && in(b(1), 0x80, 0x8F))) {
            length = in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
        }
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

void checkKeptName(std::string_view name) {
    TOLVEX_FUZZ_CHECK(!name.empty() && name.size() <= kUploadNameLimit);
    TOLVEX_FUZZ_CHECK(name != "." && name != ".." && name.back() != '.' && name.back() != ' ');
    TOLVEX_FUZZ_CHECK(isUtf8(name));
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        TOLVEX_FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
        TOLVEX_FUZZ_CHECK(std::string_view("/\\:*?\"<>|").find(c) == std::string_view::npos);
    }
    std::size_t dot = name.rfind('.');
    std::string extension(dot == std::string_view::npos ? "" : name.substr(dot + 1));
    for (char& c : extension) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    TOLVEX_FUZZ_CHECK(extension != "php" && extension != "bat" && extension != "cmd" &&
                      extension != "phtml" && extension != "php4");
}

void checkName(const MultipartPartHead& head) {
    TOLVEX_FUZZ_CHECK(head.fileName == lastNameSegment(head.sentFileName));
    TOLVEX_FUZZ_CHECK(head.fileName.find_first_of("/\\") == std::string::npos);
    TOLVEX_FUZZ_CHECK(head.fieldName.size() <= kMultipartHeadLimit &&
                      head.sentFileName.size() <= kMultipartHeadLimit &&
                      head.contentType.size() <= kMultipartHeadLimit);
    if (!head.hasFileName) {
        TOLVEX_FUZZ_CHECK(head.sentFileName.empty());
        return;
    }
    if (checkUploadName(head.fileName) != UploadNameRefusal::None) {
        return;
    }
    checkKeptName(head.fileName);
    // Taken: the name and its first numbers; the free one found is kept too, and is free.
    std::set<std::string> taken = {head.fileName};
    for (int round = 0; round < 3; ++round) {
        std::optional<std::string> free = freeUploadName(head.fileName, [&](std::string_view name) {
            return taken.count(std::string(name)) != 0;
        });
        if (!free) {
            TOLVEX_FUZZ_CHECK(head.fileName.size() + 4 > kUploadNameLimit);
            return;
        }
        TOLVEX_FUZZ_CHECK(taken.count(*free) == 0);
        TOLVEX_FUZZ_CHECK(checkUploadName(*free) == UploadNameRefusal::None);
        taken.insert(*free);
    }
}

// The bytes as the data of two files of a body of our own, under a boundary they do not hold,
// and a file name made of their printable bytes: read in any cut, the body gives them back.
void checkRoundTrip(std::string_view bytes, unsigned pattern) {
    std::string boundary = "b";
    while (bytes.find("\r\n--" + boundary) != std::string_view::npos) {
        boundary += "x";
    }
    std::string name;
    for (char c : bytes.substr(0, 40)) {
        if (c >= 0x20 && c < 0x7F && c != '"') {
            name.push_back(c);
        }
    }
    std::string_view first = bytes.substr(0, bytes.size() / 2);
    std::string_view second = bytes.substr(first.size());
    std::string body;
    for (std::string_view data : {first, second}) {
        body += "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        body.append(data);
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    Reading found = read(boundary, body, pattern);
    TOLVEX_FUZZ_CHECK(found.error == MultipartError::None && found.ended == 2);
    TOLVEX_FUZZ_CHECK(found.data.size() == 2 && found.data[0] == first && found.data[1] == second);
    std::string head = "files|file:" + name + "|application/octet-stream\n";
    TOLVEX_FUZZ_CHECK(found.heads == head + head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    unsigned pattern = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t newline = rest.find('\n');
    std::string_view contentType = rest.substr(0, newline);
    std::string_view body =
        newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

    std::optional<std::string> boundary = multipartBoundary(contentType);
    if (boundary) {
        TOLVEX_FUZZ_CHECK(!boundary->empty() && boundary->size() <= kMultipartBoundaryLimit);
        TOLVEX_FUZZ_CHECK(contentType.find(*boundary) != std::string_view::npos);
        TOLVEX_FUZZ_CHECK(boundary->find_first_of("\r\n\"\\;") == std::string::npos);
    }
    std::string used = boundary ? *boundary : "XyZ";
    Reading whole = read(used, body, 0);
    Reading cut = read(used, body, pattern | 1);
    TOLVEX_FUZZ_CHECK(whole == cut);
    std::size_t dataSize = 0;
    for (const std::string& part : whole.data) {
        dataSize += part.size();
    }
    TOLVEX_FUZZ_CHECK(dataSize <= body.size());

    checkRoundTrip(body, pattern | 1);
    return 0;
}
