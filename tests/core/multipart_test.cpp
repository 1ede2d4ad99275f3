// The multipart/form-data reader: the boundary a Content-Type names, and bodies of every kind
// parsed whole, cut at every byte in two, and fed one byte at a time, which must all read alike.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/multipart.h"

namespace tolvex::core {
namespace {

TEST(MultipartBoundary, IsReadQuotedOrNotAndRefusedWhenItCannotBeOne) {
    struct Case {
        const char* name;
        std::string contentType;
        std::optional<std::string> boundary;
    };
    const std::string longest(70, 'b');
    const Case cases[] = {
        {"a browser's", "multipart/form-data; boundary=----WebKitFormBoundaryAbC123",
         "----WebKitFormBoundaryAbC123"},
        {"quoted", "multipart/form-data; boundary=\"a b:c=?\"", "a b:c=?"},
        {"type in capitals, no blank", "Multipart/Form-Data;boundary=xyz", "xyz"},
        {"other parameters", "multipart/form-data; charset=utf-8; BOUNDARY=q; x=\"y\"", "q"},
        {"unquoted signs", "multipart/form-data; boundary=----=_Part_0_1.2", "----=_Part_0_1.2"},
        {"the longest", "multipart/form-data; boundary=" + longest, longest},
        {"too long", "multipart/form-data; boundary=" + longest + "b", std::nullopt},
        {"empty", "multipart/form-data; boundary=\"\"", std::nullopt},
        {"missing", "multipart/form-data", std::nullopt},
        {"missing with parameters", "multipart/form-data; charset=utf-8", std::nullopt},
        {"twice", "multipart/form-data; boundary=a; boundary=b", std::nullopt},
        {"another type", "multipart/mixed; boundary=a", std::nullopt},
        {"a form", "application/x-www-form-urlencoded", std::nullopt},
        {"ends in a blank", "multipart/form-data; boundary=\"ab \"", std::nullopt},
        {"a character outside the set", "multipart/form-data; boundary=a*b", std::nullopt},
        {"a quote left open", "multipart/form-data; boundary=\"ab", std::nullopt},
        {"a line end", "multipart/form-data; boundary=\"a\r\nb\"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(multipartBoundary(c.contentType), c.boundary) << c.name;
    }
}

// A part as the reader reported it, its bytes joined.
struct Part {
    std::string field;
    bool hasFile = false;
    std::string sentFile;
    std::string file;
    std::string type;
    std::string data;
    bool ended = false;
    bool operator==(const Part&) const = default;
};

struct Reading {
    std::vector<Part> parts;
    MultipartError error = MultipartError::None;
    bool operator==(const Reading&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reading& reading) {
    out << "error " << static_cast<int>(reading.error) << ", parts:";
    for (const Part& part : reading.parts) {
        out << " [" << part.field << (part.hasFile ? " file=" + part.sentFile : "")
            << " type=" << part.type << " data=" << part.data.size() << (part.ended ? " ended" : "")
            << "]";
    }
    return out;
}

// Feeds body in the pieces cuts gives (each cut a position), checking that every piece of data
// lies inside its own feed or inside the parser's delimiter.
Reading read(std::string_view boundary, const std::string& body, std::vector<std::size_t> cuts) {
    MultipartParser parser(boundary);
    Reading reading;
    cuts.push_back(body.size());
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        std::string piece = body.substr(from, cut - from);  // dies with the feed
        from = cut;
        std::vector<MultipartEvent> events;
        MultipartError error = parser.feed(piece, events);
        for (const MultipartEvent& event : events) {
            if (event.kind == MultipartEventKind::PartBegin) {
                const MultipartPartHead& head = event.head;
                reading.parts.push_back({head.fieldName, head.hasFileName, head.sentFileName,
                                         head.fileName, head.contentType, "", false});
            } else if (event.kind == MultipartEventKind::PartData) {
                EXPECT_FALSE(event.bytes.empty());
                const char* start = event.bytes.data();
                const char* end = start + event.bytes.size();
                std::string_view delimiter = parser.delimiter();
                EXPECT_TRUE(
                    (start >= piece.data() && end <= piece.data() + piece.size()) ||
                    (start >= delimiter.data() && end <= delimiter.data() + delimiter.size()));
                reading.parts.back().data.append(event.bytes);
            } else {
                reading.parts.back().ended = true;
            }
        }
        if (error != MultipartError::None) {
            reading.error = error;
            EXPECT_EQ(parser.finish(), error);
            return reading;
        }
    }
    reading.error = parser.finish();
    EXPECT_EQ(parser.ended(), reading.error == MultipartError::None);
    return reading;
}

std::string fileHead(const std::string& field, const std::string& file,
                     const std::string& type = "application/octet-stream") {
    return "Content-Disposition: form-data; name=\"" + field + "\"; filename=\"" + file +
           "\"\r\nContent-Type: " + type + "\r\n\r\n";
}

std::string fieldHead(const std::string& field) {
    return "Content-Disposition: form-data; name=\"" + field + "\"\r\n\r\n";
}

TEST(MultipartParser, ReadsEveryKindOfBodyAlikeInAnyCut) {
    const std::string b = "XyZ";
    const std::string d = "--" + b;
    // A head of size bytes, its empty line included.
    auto headOfSize = [](std::size_t size) {
        const std::string start = "Content-Disposition: form-data; name=\"f\"\r\nX-Pad: ";
        return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
    };
    ASSERT_EQ(headOfSize(kMultipartHeadLimit).size(), kMultipartHeadLimit);
    // A body of one part whose head is this Content-Disposition value alone.
    auto withDisposition = [&](const std::string& value) {
        return d + "\r\nContent-Disposition: " + value + "\r\n\r\nv\r\n" + d + "--";
    };
    using E = MultipartError;
    struct Case {
        const char* name;
        std::string body;
        std::vector<Part> parts;
        E error;
    };
    const Case cases[] = {
        {"several files and a field",
         d + "\r\n" + fileHead("files", "a.txt", "text/plain") + "alpha\r\n" + d + "\r\n" +
             fileHead("files", "b.bin") + std::string("\0\1\2\xFF", 4) + "\r\n" + d + "\r\n" +
             fieldHead("note") + "hello & more\r\n" + d + "--\r\n",
         {{"files", true, "a.txt", "a.txt", "text/plain", "alpha", true},
          {"files", true, "b.bin", "b.bin", "application/octet-stream",
           std::string("\0\1\2\xFF", 4), true},
          {"note", false, "", "", "", "hello & more", true}},
         E::None},
        {"an empty file and a file input left empty",
         d + "\r\n" + fileHead("f", "empty.txt") + "\r\n" + d + "\r\n" + fileHead("f", "") +
             "\r\n" + d + "--",
         {{"f", true, "empty.txt", "empty.txt", "application/octet-stream", "", true},
          {"f", true, "", "", "application/octet-stream", "", true}},
         E::None},
        {"line ends and parts of the boundary inside the data",
         d + "\r\n" + fieldHead("t") + "\r\n\r\na\rb\nc\r\n-\r\n--\r\n--X\r\n--Xy-\r\r\n" + d +
             "--",
         {{"t", false, "", "", "", "\r\n\r\na\rb\nc\r\n-\r\n--\r\n--X\r\n--Xy-\r", true}},
         E::None},
        {"the boundary's text without its line end",
         d + "\r\n" + fieldHead("t") + "x" + d + "y\r\n" + d + "--",
         {{"t", false, "", "", "", "x" + d + "y", true}},
         E::None},
        {"a path in the file name: its last segment counts",
         d + "\r\n" + fileHead("f", "a/b.txt") + "1\r\n" + d + "\r\n" + fileHead("f", "..\\x") +
             "2\r\n" + d + "\r\n" + fileHead("f", "C:\\Users\\me\\c.txt") + "3\r\n" + d + "--",
         {{"f", true, "a/b.txt", "b.txt", "application/octet-stream", "1", true},
          {"f", true, "..\\x", "x", "application/octet-stream", "2", true},
          {"f", true, "C:\\Users\\me\\c.txt", "c.txt", "application/octet-stream", "3", true}},
         E::None},
        {"filename* before filename, in UTF-8 or ISO-8859-1",
         d +
             "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"e.txt\"; "
             "filename*=UTF-8''%C3%A9t%C3%A9%20%2F.txt\r\n\r\n1\r\n" +
             d +
             "\r\nContent-Disposition: form-data; name=f; filename*=iso-8859-1'fr'%E9t%E9\r\n"
             "\r\n2\r\n" +
             d +
             "\r\nContent-Disposition: form-data; name=f; filename=\"kept.txt\"; "
             "filename*=KOI8-R''%C1\r\n\r\n3\r\n" +
             d + "--",
         {{"f", true, "\xC3\xA9t\xC3\xA9 /.txt", ".txt", "", "1", true},
          {"f", true, "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "", "2", true},
          {"f", true, "kept.txt", "kept.txt", "", "3", true}},
         E::None},
        {"a name's bytes as they are, NUL among them",
         d + "\r\n" + fileHead("f", "\xC3\xA9 %22q%22") + "1\r\n" + d + "\r\n" +
             "Content-Disposition: form-data; name=f; filename*=UTF-8''a%00b\r\n\r\n2\r\n" + d +
             "--",
         {{"f", true, "\xC3\xA9 %22q%22", "\xC3\xA9 %22q%22", "application/octet-stream", "1",
           true},
          {"f", true, std::string("a\0b", 3), std::string("a\0b", 3), "", "2", true}},
         E::None},
        {"a preamble, blanks after a boundary, other head lines, an epilogue",
         "This is a preamble.\r\n" + d +
             " \t\r\ncontent-disposition:FORM-DATA;name=\"a\";\r\n"
             "Content-Transfer-Encoding: binary\r\n\r\nv\r\n" +
             d + "--  \r\nepilogue " + d + "\r\ngarbage",
         {{"a", false, "", "", "", "v", true}},
         E::None},
        {"no part at all", d + "--\r\n", {}, E::None},
        {"a head of the largest size",
         d + "\r\n" + headOfSize(kMultipartHeadLimit) + "v\r\n" + d + "--",
         {{"f", false, "", "", "", "v", true}},
         E::None},
        {"the final boundary missing",
         d + "\r\n" + fieldHead("a") + "v\r\n" + d + "\r\n" + fieldHead("b") + "partial",
         {{"a", false, "", "", "", "v", true}, {"b", false, "", "", "", "partial", false}},
         E::CutShort},
        {"cut inside the final boundary",
         d + "\r\n" + fieldHead("a") + "v\r\n" + d + "-",
         {{"a", false, "", "", "", "v", true}},
         E::CutShort},
        {"cut inside a head", d + "\r\n" + "Content-Disposition: form-data; na", {}, E::CutShort},
        {"an empty body", "", {}, E::CutShort},
        {"a head too large",
         d + "\r\n" + headOfSize(kMultipartHeadLimit + 1) + "v\r\n" + d + "--",
         {},
         E::HeadTooLarge},
        {"the longest preamble",
         std::string(kMultipartPreambleLimit, 'x') + "\r\n" + d + "--",
         {},
         E::None},
        {"no boundary",
         std::string(kMultipartPreambleLimit + 1, 'x') + "\r\n" + d + "--",
         {},
         E::NoFirstBoundary},
        {"another boundary", "--other\r\n" + fieldHead("a") + "v\r\n--other--", {}, E::CutShort},
        {"a boundary running on",
         d + "x\r\n" + fieldHead("a") + "v\r\n" + d + "--",
         {},
         E::BadBoundaryLine},
        {"a boundary in the data running on",
         d + "\r\n" + fieldHead("a") + "v\r\n" + d + "x\r\n" + d + "--",
         {{"a", false, "", "", "", "v", true}},
         E::BadBoundaryLine},
        {"blanks then dashes", d + " --", {}, E::BadBoundaryLine},
        {"a bare line feed after the boundary",
         d + "\n" + fieldHead("a") + "v\r\n" + d + "--",
         {},
         E::BadBoundaryLine},
        {"too many blanks",
         d + std::string(kMultipartPaddingLimit + 1, ' ') + "\r\n",
         {},
         E::BadBoundaryLine},
        {"a folded head line",
         d + "\r\nContent-Disposition: form-data;\r\n name=\"a\"\r\n\r\nv\r\n" + d + "--",
         {},
         E::BadHeader},
        {"a head line without a colon",
         d + "\r\n" + "Content-Disposition: form-data; name=a\r\nnonsense\r\n\r\nv\r\n" + d + "--",
         {},
         E::BadHeader},
        {"a control byte in a head",
         d + "\r\nContent-Disposition: form-data; name=\"a\x01\"\r\n\r\nv\r\n" + d + "--",
         {},
         E::BadHeader},
        {"two types",
         d + "\r\n" + "Content-Type: a/b\r\n" + fileHead("f", "x") + "v\r\n" + d + "--",
         {},
         E::BadHeader},
        {"no head at all", d + "\r\n\r\nv\r\n" + d + "--", {}, E::BadDisposition},
        {"no disposition",
         d + "\r\nContent-Type: text/plain\r\n\r\nv\r\n" + d + "--",
         {},
         E::BadDisposition},
        {"another disposition", withDisposition("attachment; name=\"a\""), {}, E::BadDisposition},
        {"no name", withDisposition("form-data; filename=\"a\""), {}, E::BadDisposition},
        {"a parameter twice",
         withDisposition("form-data; name=a; filename=\"x.txt\"; FILENAME=\"y.php\""),
         {},
         E::BadDisposition},
        {"two dispositions",
         d + "\r\n" + "Content-Disposition: form-data; name=a\r\n" + fieldHead("b") + "v\r\n" + d +
             "--",
         {},
         E::BadDisposition},
        {"a quote left open", withDisposition("form-data; name=\"a"), {}, E::BadDisposition},
        {"a filename* without its charset",
         withDisposition("form-data; name=a; filename*=%41"),
         {},
         E::BadDisposition},
        {"a filename* with a broken escape",
         withDisposition("form-data; name=a; filename*=UTF-8''%4"),
         {},
         E::BadDisposition},
    };
    for (const Case& c : cases) {
        const Reading expected{c.parts, c.error};
        EXPECT_EQ(read(b, c.body, {}), expected) << c.name;
        // Cut in two at every byte, the boundaries and the heads among them.
        for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
            ASSERT_EQ(read(b, c.body, {cut}), expected) << c.name << ", cut at " << cut;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < c.body.size(); ++cut) {
            everyByte.push_back(cut);
        }
        EXPECT_EQ(read(b, c.body, everyByte), expected) << c.name << ", a byte at a time";
    }
}

TEST(MultipartParser, AnErrorStaysAndNothingFollowsIt) {
    MultipartParser parser("b");
    std::vector<MultipartEvent> events;
    EXPECT_EQ(parser.feed("--bx", events), MultipartError::BadBoundaryLine);
    EXPECT_EQ(parser.feed("\r\n" + fieldHead("a") + "v\r\n--b--", events),
              MultipartError::BadBoundaryLine);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(parser.finish(), MultipartError::BadBoundaryLine);
    EXPECT_FALSE(parser.ended());
}

}  // namespace
}  // namespace tolvex::core
