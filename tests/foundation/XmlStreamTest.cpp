// The guarded XML stream: for awkward and hostile files it gives the verdict of the
// document loader and the same elements, attributes and texts, and the texts it hands
// on are the elements' whole character content.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "XmlStream.h"
#include "XmlStreamTree.h"

using xmlstreamtest::CompareStreamWithDocument;
using xmlstreamtest::TreeRecorder;

namespace {

// Builds a UTF-16 input from ASCII: the byte-order mark for the chosen order, then each character
// as two bytes, with the zero byte first for big endian and second for little endian. The input
// must be ASCII, since each byte is widened on its own.
std::string Utf16(const std::string& ascii, bool littleEndian)
{
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        if (littleEndian) {
            out += c;
            out += '\0';
        } else {
            out += '\0';
            out += c;
        }
    }
    return out;
}

std::string Repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

}  // namespace

TEST(XmlStream, SameVerdictsTreesAndTextsAsTheDocument)
{
    // 65536 bytes; rows add one more byte to cross the limit.
    const std::string limit(64 * 1024, 'x');  // the longest value allowed
    // The text rules this table fixes: white-space-only runs drop out ('<a>  <![CDATA[x]]>  </a>'
    // gives 'x'), but a run with other characters keeps all of its white space. CDATA keeps its
    // own white space, comments and instructions vanish and join the text around them, line ends
    // become line feeds, and text on both sides of a child joins as 'xy'.
    const struct {
        const char* what;
        std::string bytes;
        XmlLoadStatus status;
        const char* rootText;  // the root element's text as the stream gives it
    } table[] = {
        {"plain", "<a>text</a>", XmlLoadStatus::Loaded, "text"},
        {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>x</a>\n", XmlLoadStatus::Loaded, "x"},
        {"white space before the declaration", "  \n<?xml version=\"1.0\"?><a>x</a>", XmlLoadStatus::Loaded, "x"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF<a>x</a>", XmlLoadStatus::Loaded, "x"},
        {"CDATA keeps its white space", "<a><![CDATA[ x ]]></a>", XmlLoadStatus::Loaded, " x "},
        {"white space around CDATA", "<a>  <![CDATA[x]]>  </a>", XmlLoadStatus::Loaded, "x"},
        {"CDATA holding markup", "<a><![CDATA[<b>&amp;</b>]]></a>", XmlLoadStatus::Loaded, "<b>&amp;</b>"},
        {"text split by CDATA", "<a>tr<![CDATA[ue]]></a>", XmlLoadStatus::Loaded, "true"},
        {"entities", "<a>&lt;&amp;&gt;&quot;&apos;</a>", XmlLoadStatus::Loaded, "<&>\"'"},
        {"character references", "<a>&#x41;&#66;&#x20AC;</a>", XmlLoadStatus::Loaded, "AB\xE2\x82\xAC"},
        {"white space by reference is text", "<a>&#32;x</a>", XmlLoadStatus::Loaded, " x"},
        {"only a referenced space", "<a>&#32;</a>", XmlLoadStatus::Loaded, " "},
        {"white space only", "<a> \n\t\r\n </a>", XmlLoadStatus::Loaded, ""},
        {"leading line break kept", "<a>\n  x</a>", XmlLoadStatus::Loaded, "\n  x"},
        {"blank before a reference kept", "<a> &amp; x</a>", XmlLoadStatus::Loaded, " & x"},
        {"line ends become line feeds", "<a>x\r\ny\rz</a>", XmlLoadStatus::Loaded, "x\ny\nz"},
        {"comment and instruction inside a text", "<a>x<!-- c -->y<?p d?>z</a>", XmlLoadStatus::Loaded, "xyz"},
        {"text around a child", "<a>x<b>inner</b>y</a>", XmlLoadStatus::Loaded, "xy"},
        {"white space around a child", "<a>\n  <b>inner</b>\n</a>", XmlLoadStatus::Loaded, ""},
        {"attributes normalised", "<a b=\" x&#10;y\tz\" c='&lt;'/>", XmlLoadStatus::Loaded, ""},
        {"multi-byte UTF-8", "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E</a>", XmlLoadStatus::Loaded,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},
        {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", XmlLoadStatus::Loaded, "\xC3\xA9"},
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>", XmlLoadStatus::Loaded,
         "\xE2\x82\xAC"},
        {"UTF-16 little endian", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>", true),
         XmlLoadStatus::Loaded, "x"},
        {"UTF-16 big endian", Utf16("<a>x</a>", false), XmlLoadStatus::Loaded, "x"},
        {"declared UTF8", "<?xml version=\"1.0\" encoding=\"UTF8\"?><a>x</a>", XmlLoadStatus::Loaded, "x"},
        {"declared ASCII", "<?xml version=\"1.0\" encoding=\"ASCII\"?><a>x</a>", XmlLoadStatus::Loaded, "x"},
        {"value at the limit", "<a>" + limit + "</a>", XmlLoadStatus::Loaded, nullptr},
        {"text split at every line", "<a>" + Repeat("line\n", 5000) + "</a>", XmlLoadStatus::Loaded, nullptr},
        {"depth at the limit", Repeat("<a>", 256) + Repeat("</a>", 256), XmlLoadStatus::Loaded, ""},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><a/>", XmlLoadStatus::UnknownEncoding,
         nullptr},
        {"UTF-16 without its mark", std::string("<\0a\0/\0>\0", 8), XmlLoadStatus::NotText, nullptr},
        {"NUL byte", std::string("<a>x\0</a>", 9), XmlLoadStatus::NotText, nullptr},
        {"truncated", "<a><b>tex", XmlLoadStatus::Malformed, nullptr},
        {"empty", "", XmlLoadStatus::Malformed, nullptr},
        {"text after the root", "<a/>x", XmlLoadStatus::Malformed, nullptr},
        {"undefined entity", "<a>&foo;</a>", XmlLoadStatus::Malformed, nullptr},
        {"bad byte for ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xE9</a>", XmlLoadStatus::Malformed,
         nullptr},
        {"document type", "<!DOCTYPE a><a/>", XmlLoadStatus::MarkupDeclaration, nullptr},
        {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
         XmlLoadStatus::MarkupDeclaration, nullptr},
        {"entity expansion",
         "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><a>&b;&b;</a>",
         XmlLoadStatus::MarkupDeclaration, nullptr},
        {"too deep", Repeat("<a>", 257) + Repeat("</a>", 257), XmlLoadStatus::TooDeep, nullptr},
        {"too deep, malformed before", "<a><b></a>" + Repeat("<a>", 300), XmlLoadStatus::TooDeep, nullptr},
        {"text too long", "<a>" + limit + "x</a>", XmlLoadStatus::ValueTooLong, nullptr},
        {"text too long in references", "<a>" + Repeat("&amp;", 14000) + "</a>", XmlLoadStatus::ValueTooLong, nullptr},
        {"text too long around a comment", "<a>" + limit + "<!--c-->" + limit + "</a>", XmlLoadStatus::Loaded, nullptr},
        {"white space too long", "<a>" + std::string(70000, ' ') + "<b/></a>", XmlLoadStatus::ValueTooLong, nullptr},
        {"white space too long before the root", "<?xml version=\"1.0\"?>" + std::string(70000, '\n') + "<a/>",
         XmlLoadStatus::ValueTooLong, nullptr},
        {"white space too long after the root", "<a/>" + std::string(70000, '\n'), XmlLoadStatus::ValueTooLong,
         nullptr},
        {"CDATA too long", "<a><![CDATA[" + limit + "x]]></a>", XmlLoadStatus::ValueTooLong, nullptr},
        {"CDATA too long, full of <", "<a><![CDATA[" + std::string(70000, '<') + "]]></a>", XmlLoadStatus::ValueTooLong,
         nullptr},
        {"CDATA at the limit, full of <", "<a><![CDATA[" + std::string(64 * 1024, '<') + "]]></a>",
         XmlLoadStatus::Loaded, nullptr},
        {"declaration after white space, an encoding nobody knows",
         " <?xml version=\"1.0\" encoding=\"ASCIIISO-8859-1\"?><a>caf\xE9</a>", XmlLoadStatus::Malformed, nullptr},
        {"declaration after white space, an encoding of the library",
         "\n<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>", XmlLoadStatus::Loaded, "\xE2\x82\xAC"},
        {"attribute too long", "<a b=\"" + limit + "x\"/>", XmlLoadStatus::ValueTooLong, nullptr},
        {"attribute too long in references", "<a b=\"" + Repeat("&lt;", 17000) + "\"/>", XmlLoadStatus::ValueTooLong,
         nullptr},
        {"long tag, short values", "<a " + Repeat("b0=\"x\" ", 1) + std::string(70000, ' ') + "c=\"y\"/>",
         XmlLoadStatus::Loaded, ""},
    };
    // Size rules traced from the rows: the value limit counts bytes as written, since 14000
    // '&amp;' decode to 14000 characters yet are refused. Each run between markup is measured on
    // its own, so two 65536-byte runs around a comment load. White-space-only runs count too,
    // before, inside and after the root, but spaces inside a start tag do not. Depth 256 loads and
    // 257 is refused, and TooDeep is reported even when a mismatched end tag comes first.
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        TreeRecorder recorded;
        // First, the stream and the document loader must agree on verdict and tree; an empty
        // string from the comparison means no difference.
        EXPECT_EQ(CompareStreamWithDocument(row.bytes, &recorded), "");
        TreeRecorder recorder;
        // Then the stream alone must give the row's status; the message prints the expected status
        // as text.
        ASSERT_EQ(StreamXmlBytesSafely(row.bytes, recorder), row.status) << XmlLoadStatusText(row.status);
        if (row.rootText) {
            // The root is the only child of the recorder's top node; rows with a null root text
            // skip this check.
            ASSERT_EQ(recorder.top.children.size(), 1u);
            EXPECT_EQ(recorder.top.children[0].text, row.rootText);
        }
    }
}

TEST(XmlStream, TheManyElementsLimit)
{
    XmlLoadLimits limits;
    // The root counts as an element: '<a>' with 9 children makes 10 and loads, while with 10
    // children it makes 11 and is refused.
    limits.maxElements = 10;
    TreeRecorder recorder;
    EXPECT_EQ(StreamXmlBytesSafely("<a>" + Repeat("<b/>", 9) + "</a>", recorder, limits), XmlLoadStatus::Loaded);
    TreeRecorder more;
    EXPECT_EQ(StreamXmlBytesSafely("<a>" + Repeat("<b/>", 10) + "</a>", more, limits), XmlLoadStatus::TooManyElements);
    TreeRecorder large;
    // The 100-byte limit is checked against 3 + 100 + 4 = 107 bytes.
    limits.maxFileBytes = 100;
    EXPECT_EQ(StreamXmlBytesSafely("<a>" + std::string(100, 'x') + "</a>", large, limits), XmlLoadStatus::TooLarge);
}

// A file is read straight into expat's buffer, or converted first; either way it gives
// what its bytes give.
TEST(XmlStream, FilesReadLikeTheirBytes)
{
    const std::string limit(64 * 1024, 'x');
    // The rows mix plain UTF-8, a declaration after white space, a long white-space prefix,
    // declared single-byte encodings, UTF-16 with a mark, refusals and an empty file.
    const std::string rows[] = {
        "<a b=\"c\">text<![CDATA[ d ]]>\n<e/></a>",
        "  \n\t<?xml version=\"1.0\"?><a>x</a>",
        std::string(70000, ' ') + "<a>x</a>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
        "\n<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>",
        Utf16("<a>x</a>", true),
        std::string("<a>x\0</a>", 9),
        "<a>" + limit + "x</a>",
        "<a><![CDATA[" + std::string(70000, '<') + "]]></a>",
        "<a>" + Repeat("<b>line</b>\n", 20000) + "</a>",
        "<a><b>tex",
        "<!DOCTYPE a><a/>",
        "",
    };
    // One temporary file is rewritten for every row and removed at the end.
    const wxString path = wxFileName::CreateTempFileName(wxS("xmlstream"));
    for (const std::string& bytes : rows) {
        SCOPED_TRACE(bytes.substr(0, 60));
        {
            // Binary and truncating, so the bytes reach the file unchanged and nothing from a
            // longer earlier row is left; the inner scope closes the stream before the file is
            // read.
            std::ofstream out(path.utf8_str().data(), std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        TreeRecorder fromFile;
        TreeRecorder fromBytes;
        const XmlLoadStatus fileStatus = StreamXmlFileSafely(path, fromFile);
        // The file must give the same status as its bytes streamed from memory.
        EXPECT_EQ(fileStatus, StreamXmlBytesSafely(bytes, fromBytes));
        // On success, the root text and the root's child count must match too.
        if (fileStatus == XmlLoadStatus::Loaded) {
            ASSERT_EQ(fromFile.top.children.size(), 1u);
            EXPECT_EQ(fromFile.top.children[0].text, fromBytes.top.children[0].text);
            EXPECT_EQ(fromFile.top.children[0].children.size(), fromBytes.top.children[0].children.size());
        }
    }
    wxRemoveFile(path);
    TreeRecorder recorder;
    // A path that does not exist gives Missing and records no elements.
    EXPECT_EQ(StreamXmlFileSafely(wxS("/nonexistent/catalogue.xml"), recorder), XmlLoadStatus::Missing);
    EXPECT_TRUE(recorder.top.children.empty());
}
