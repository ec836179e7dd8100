// The guarded XML load: what the scan refuses, that its nesting count cannot be fooled,
// and that dropping white-space-only runs leaves the same tree as the library's own load.
#include <string>

#include <gtest/gtest.h>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

#include "TestPaths.h"
#include "TestRoot.h"
#include "XmlSafeLoad.h"

using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::SourceDir;
using zarnu::test::WriteTextFile;

namespace {

// Every node with its type, name, attributes and content, depth-first.
void Dump(const wxXmlNode* node, std::string& out, int depth = 0)
{
    // Walks the siblings in order and recurses into each node's children, writing one line per
    // node indented two spaces per level; two trees give the same text only when types, names,
    // attributes, contents and order all agree.
    for (; node; node = node->GetNext()) {
        out += std::string(depth * 2, ' ') + std::to_string(node->GetType()) + " <" +
               std::string(node->GetName().utf8_str()) + ">";
        for (const wxXmlAttribute* a = node->GetAttributes(); a; a = a->GetNext())
            out += " " + std::string(a->GetName().utf8_str()) + "=[" + std::string(a->GetValue().utf8_str()) + "]";
        out += " {" + std::string(node->GetContent().utf8_str()) + "}\n";
        Dump(node->GetChildren(), out, depth + 1);
    }
}

// Loads with the library alone from a string stream; 'failed' stands for any load error.
std::string LibraryTree(const std::string& xml)
{
    wxStringInputStream stream(wxString::FromUTF8(xml));
    wxXmlDocument document;
    if (!document.Load(stream))
        return "failed";
    std::string out;
    Dump(document.GetRoot(), out);
    return out;
}

// Produces the same dump through LoadXmlBytesSafely; any status other than Loaded gives 'failed'.
std::string GuardedTree(const std::string& xml)
{
    wxXmlDocument document;
    if (LoadXmlBytesSafely(xml, document) != XmlLoadStatus::Loaded)
        return "failed";
    std::string out;
    Dump(document.GetRoot(), out);
    return out;
}

std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

}  // namespace

TEST(XmlSafeLoad, SameTreeAsTheLibraryLoad)
{
    // The inputs mix white-space-only runs with markup a byte scan could misread: '>' and '/'
    // inside attribute values, tags inside CDATA and comments, a processing instruction, and
    // character references such as &#32;.
    const std::string cases[] = {
        ReadTextFile(SourceDir() + "/demo/catalogue/ProductMaster.xml"),
        "<r>\n  <a b=\"  &gt; &lt;x&gt; /\" c='  >  '>  </a>\n</r>",
        "<r> x <b/> <c> </c>\t\r\n<d>\n y\n</d></r>",
        "<r><![CDATA[  <not a tag/>  ]]>  <![CDATA[ ]]> </r>",
        "<r>  <!-- <a> --> <?pi data ?>  text <!-- c -->  </r>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<r>  &amp;  <e>&#32;</e><f> &lt; </f></r>\n",
        "<r><a b=\"/\">x</a><c/><d e='/'/></r>",
    };
    for (const auto& xml : cases) {
        SCOPED_TRACE(xml.substr(0, 80));
        const std::string expected = LibraryTree(xml);
        // Guards against a pass with nothing tested: if the library failed too, both sides would
        // read 'failed' and compare equal.
        ASSERT_NE(expected, "failed");
        EXPECT_EQ(GuardedTree(xml), expected);
    }
}

TEST(XmlSafeLoad, NestingCountCannotBeFooled)
{
    XmlLoadLimits limits;
    // With a limit of 50, fifty nested elements load and fifty-one are TooDeep.
    limits.maxDepth = 50;
    const struct {
        const char* what;
        std::string xml;
        XmlLoadStatus status;
    } table[] = {
        {"nesting at the limit", Repeat("<a>", 50) + Repeat("</a>", 50), XmlLoadStatus::Loaded},
        {"one deeper", Repeat("<a>", 51) + Repeat("</a>", 51), XmlLoadStatus::TooDeep},
        {"many empty siblings", "<r>" + Repeat("<a/><b x='1' />", 500) + "</r>", XmlLoadStatus::Loaded},
        {"a slash in a value is no empty element", Repeat("<a b=\"/\">", 60), XmlLoadStatus::TooDeep},
        {"'/>' in text closes nothing", "<r>" + Repeat("<a>/>", 60), XmlLoadStatus::TooDeep},
        {"tags in comments do not count", "<r>" + Repeat("<!--<a>-->", 100) + "</r>", XmlLoadStatus::Loaded},
        {"tags in CDATA do not count", "<r>" + Repeat("<![CDATA[<a>]]>", 100) + "</r>", XmlLoadStatus::Loaded},
        {"surplus end tags do not lower the count below zero",
         "<r>" + Repeat("<a>", 40) + Repeat("</a>", 80) + Repeat("<b>", 60), XmlLoadStatus::TooDeep},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        std::string compact;
        // Only the scan runs, so inputs that never close their tags still get a depth verdict. In
        // the last row, '<r>' and 40 opens reach 41, the 80 closes stop at 0 rather than -40, and
        // 60 opens then reach 60, over the limit; a count allowed to go negative would stop at 20.
        const XmlLoadStatus scanned = xmlsafeload_detail::ScanAndCompact(row.xml, limits, compact);
        EXPECT_EQ(scanned, row.status);
    }
}

TEST(XmlSafeLoad, Refusals)
{
    XmlLoadLimits limits;
    // 16 value bytes load and 17 are ValueTooLong, whether in a double-quoted, single-quoted or
    // unterminated attribute, in text or in CDATA.
    limits.maxValueBytes = 16;
    // The 'too large' row is 3 + 300×4 + 4 = 1207 bytes, over 1000.
    limits.maxFileBytes = 1000;
    // The root counts: '<r>' with 99 children is 100 elements and loads, while with 100 children
    // it is 101 and is refused.
    limits.maxElements = 100;
    const struct {
        const char* what;
        std::string xml;
        XmlLoadStatus status;
    } table[] = {
        {"values at the limit", "<r a=\"0123456789abcdef\">0123456789abcdef</r>", XmlLoadStatus::Loaded},
        {"long attribute", "<r a=\"0123456789abcdefg\"/>", XmlLoadStatus::ValueTooLong},
        {"long single-quoted attribute", "<r a='0123456789abcdefg'/>", XmlLoadStatus::ValueTooLong},
        {"long unterminated attribute", "<r a=\"0123456789abcdefg", XmlLoadStatus::ValueTooLong},
        {"long text", "<r>0123456789abcdefg</r>", XmlLoadStatus::ValueTooLong},
        {"long CDATA", "<r><![CDATA[0123456789abcdefg]]></r>", XmlLoadStatus::ValueTooLong},
        {"document type", "<!DOCTYPE r><r/>", XmlLoadStatus::MarkupDeclaration},
        {"entity declaration", "<r><!ENTITY x \"y\"></r>", XmlLoadStatus::MarkupDeclaration},
        {"NUL byte", std::string("<r>\0</r>", 8), XmlLoadStatus::NotText},
        {"too large", "<r>" + Repeat("<a/>", 300) + "</r>", XmlLoadStatus::TooLarge},
        {"elements at the limit", "<r>" + Repeat("<a/>", 99) + "</r>", XmlLoadStatus::Loaded},
        {"too many elements", "<r>" + Repeat("<a/>", 100) + "</r>", XmlLoadStatus::TooManyElements},
        {"malformed", "<r><a></r>", XmlLoadStatus::Malformed},
    };
    // The NUL row passes its length so the string keeps the zero byte; the 'malformed' row passes
    // the scan and fails only in the library load.
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        wxXmlDocument document;
        EXPECT_EQ(LoadXmlBytesSafely(row.xml, document, limits), row.status);
        // A root is left exactly when the load succeeds.
        EXPECT_EQ(document.GetRoot() != nullptr, row.status == XmlLoadStatus::Loaded);
    }
}

TEST(XmlSafeLoad, Files)
{
    wxXmlDocument document;
    EXPECT_EQ(LoadXmlFileSafely(Root() + "/missing.xml", document), XmlLoadStatus::Missing);
    const wxString path = Root() + "/doc.xml";
    ASSERT_TRUE(WriteTextFile(path, "<r><a>1</a></r>"));
    ASSERT_EQ(LoadXmlFileSafely(path, document), XmlLoadStatus::Loaded);
    EXPECT_EQ(document.GetRoot()->GetName(), wxS("r"));
    XmlLoadLimits small;
    // The written file is 15 bytes, over the 10 allowed.
    small.maxFileBytes = 10;
    EXPECT_EQ(LoadXmlFileSafely(path, document, small), XmlLoadStatus::TooLarge);
    EXPECT_EQ(document.GetRoot(), nullptr);  // a failed load leaves no earlier tree behind
}
