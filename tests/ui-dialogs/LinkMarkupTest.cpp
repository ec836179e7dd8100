// The markup of displayed texts taken apart without windows: links with "NEW_LINE",
// several links, malformed links (no crash, no lost text), placeholders and style blocks.
#include <gtest/gtest.h>

#include "LinkMarkup.h"

namespace {

// One link as the parser should report it: its address, its label and the text that follows it up
// to the next link or to the end.
struct ExpectedLink {
    const char* address;
    const char* label;
    const char* trailing;
};

// One parameter row. leading is the text before the first link, ownLines the expected
// linesOfTheirOwn flag, and name becomes the test's name.
struct LinkCase {
    const char* name;
    const char* text;
    const char* leading;
    bool ownLines;
    std::vector<ExpectedLink> links;
};

// Found by GoogleTest through argument-dependent lookup, so a failing case is printed by its name
// rather than as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

// Malformed input keeps all its text. A broken first link leaves the whole string in leading with
// no links, while a broken later link stays inside the previous link's trailing text.
class LinkMarkupCases : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkMarkupCases, SplitsLeadingLinksAndTrailingTexts)
{
    const LinkCase& c = GetParam();
    const LinkMarkup markup = ParseLinkMarkup(wxString::FromUTF8(c.text));
    EXPECT_EQ(markup.leading, wxString::FromUTF8(c.leading));
    EXPECT_EQ(markup.linesOfTheirOwn, c.ownLines);
    // ASSERT stops the test before the loop could index past the shorter vector.
    ASSERT_EQ(markup.links.size(), c.links.size());
    for (size_t i = 0; i < c.links.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(markup.links[i].address, wxString::FromUTF8(c.links[i].address));
        EXPECT_EQ(markup.links[i].label, wxString::FromUTF8(c.links[i].label));
        EXPECT_EQ(markup.links[i].trailing, wxString::FromUTF8(c.links[i].trailing));
    }
    EXPECT_EQ(markup.HasLinks(), !c.links.empty());
}

// The shape of a link: WEB_LINK, one separator character (a space here), the address, UI_LINK, the
// label and UI_LINK_END. The separator is dropped, so here leading is "Read the " and the trailing
// text is " first.".
const char* const kOneLink =
    "Read the WEB_LINK https://help.zarnu.example/a?b=1UI_LINK release notesUI_LINK_END first.";

// The character just before a following WEB_LINK is also dropped, so " and " becomes " and".
// NEW_LINE counts only when it directly precedes the first WEB_LINK and stands at the start or
// after a space; it then sets linesOfTheirOwn and is left out of leading. Glued to a word, or
// separated from the link, it stays in leading as plain text. An empty label is accepted, but an
// empty address rejects the link.
INSTANTIATE_TEST_SUITE_P(
    Texts, LinkMarkupCases,
    ::testing::Values(
        LinkCase{"plain", "No link here, NEW_LINE included", "No link here, NEW_LINE included", false, {}},
        LinkCase{"empty", "", "", false, {}},
        LinkCase{
            "one", kOneLink, "Read the ", false, {{"https://help.zarnu.example/a?b=1", "release notes", " first."}}},
        LinkCase{"separator is any character",
                 "WEB_LINK|http://x.exampleUI_LINK|LabelUI_LINK_END",
                 "",
                 false,
                 {{"http://x.example", "Label", ""}}},
        // The character right before the next "WEB_LINK" separates the links and is not shown.
        LinkCase{"two links",
                 "See WEB_LINK http://a.exampleUI_LINK AUI_LINK_END and WEB_LINK http://b.exampleUI_LINK "
                 "BUI_LINK_END too",
                 "See ",
                 false,
                 {{"http://a.example", "A", " and"}, {"http://b.example", "B", " too"}}},
        LinkCase{"one character between links",
                 "WEB_LINK aUI_LINK AUI_LINK_END WEB_LINK bUI_LINK BUI_LINK_END",
                 "",
                 false,
                 {{"a", "A", ""}, {"b", "B", ""}}},
        LinkCase{"no character between links",
                 "WEB_LINK aUI_LINK AUI_LINK_ENDWEB_LINK bUI_LINK BUI_LINK_END!",
                 "",
                 false,
                 {{"a", "A", ""}, {"b", "B", "!"}}},
        LinkCase{"new line after lead",
                 "Supported models: NEW_LINEWEB_LINK http://m.exampleUI_LINK ModelsUI_LINK_END",
                 "Supported models: ",
                 true,
                 {{"http://m.example", "Models", ""}}},
        LinkCase{"new line at the start",
                 "NEW_LINEWEB_LINK aUI_LINK AUI_LINK_END x WEB_LINK bUI_LINK BUI_LINK_END",
                 "",
                 true,
                 {{"a", "A", " x"}, {"b", "B", ""}}},
        LinkCase{"new line glued to a word",
                 "LeadNEW_LINEWEB_LINK aUI_LINK AUI_LINK_END",
                 "LeadNEW_LINE",
                 false,
                 {{"a", "A", ""}}},
        LinkCase{"new line apart from the link",
                 "Lead NEW_LINE WEB_LINK aUI_LINK AUI_LINK_END",
                 "Lead NEW_LINE ",
                 false,
                 {{"a", "A", ""}}},
        LinkCase{"non-ASCII text",
                 "Voir WEB_LINK http://a.exampleUI_LINK \xC3\xA9t\xC3\xA9UI_LINK_END \xE2\x80\x94 fin",
                 "Voir ",
                 false,
                 {{"http://a.example", "\xC3\xA9t\xC3\xA9", " \xE2\x80\x94 fin"}}},
        LinkCase{
            "empty label", "WEB_LINK http://a.exampleUI_LINK UI_LINK_END", "", false, {{"http://a.example", "", ""}}},
        // Malformed links: nothing crashes and no text is lost.
        LinkCase{"no UI_LINK", "Open WEB_LINK http://a.example now", "Open WEB_LINK http://a.example now", false, {}},
        LinkCase{"no UI_LINK_END",
                 "Open WEB_LINK http://a.exampleUI_LINK Site",
                 "Open WEB_LINK http://a.exampleUI_LINK Site",
                 false,
                 {}},
        LinkCase{"only UI_LINK_END", "WEB_LINK aUI_LINK_END", "WEB_LINK aUI_LINK_END", false, {}},
        LinkCase{"text ends at WEB_LINK", "tail WEB_LINK", "tail WEB_LINK", false, {}},
        LinkCase{"separator missing at the end", "WEB_LINK", "WEB_LINK", false, {}},
        LinkCase{"address and label empty",
                 "x WEB_LINK UI_LINK UI_LINK_END y",
                 "x WEB_LINK UI_LINK UI_LINK_END y",
                 false,
                 {}},
        LinkCase{"UI_LINK of the next link",
                 "WEB_LINK a then WEB_LINK bUI_LINK BUI_LINK_END",
                 "WEB_LINK a then WEB_LINK bUI_LINK BUI_LINK_END",
                 false,
                 {}},
        LinkCase{"second link broken",
                 "NEW_LINEWEB_LINK aUI_LINK AUI_LINK_END then WEB_LINK broken UI_LINK",
                 "",
                 true,
                 {{"a", "A", " then WEB_LINK broken UI_LINK"}}},
        LinkCase{"third link broken",
                 "WEB_LINK aUI_LINK AUI_LINK_END, WEB_LINK bUI_LINK BUI_LINK_END; WEB_LINK c",
                 "",
                 false,
                 {{"a", "A", ","}, {"b", "B", "; WEB_LINK c"}}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
        // GoogleTest names allow only letters, digits and underscores, so every other byte becomes
        // '_'; for example, "non-ASCII text" becomes "non_ASCII_text". The cast to unsigned char
        // keeps std::isalnum defined for bytes above 127.
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// Each %REPLACE%key%REPLACE_END% is replaced by the map's value. If any key is absent (keys
// compare with case, and the empty key counts as absent), the call returns false and leaves the
// paragraph as it was. In "%REPLACE%REPLACE_END%" the two markers share a '%', so no end marker
// follows the start, and the text stays literal with a true result.
TEST(DescriptionPlaceholders, FillsEveryMarkerFromTheMap)
{
    const std::map<wxString, wxString> info{{"MODEL", "Zarnu YKUL, Zarnu Cutsheet"}, {"COUNT", "2"}};
    struct Case {
        const char* in;
        bool filled;
        const char* out;
    } const cases[] = {
        {"Works with %REPLACE%MODEL%REPLACE_END% servers.", true, "Works with Zarnu YKUL, Zarnu Cutsheet servers."},
        {"%REPLACE%MODEL%REPLACE_END% and again %REPLACE%MODEL%REPLACE_END%", true,
         "Zarnu YKUL, Zarnu Cutsheet and again Zarnu YKUL, Zarnu Cutsheet"},
        {"%REPLACE%COUNT%REPLACE_END% of %REPLACE%MODEL%REPLACE_END%", true, "2 of Zarnu YKUL, Zarnu Cutsheet"},
        {"No markers.", true, "No markers."},
        {"", true, ""},
        // A key that the map lacks (keys compare with case) drops the paragraph.
        {"Needs %REPLACE%model%REPLACE_END%.", false, "Needs %REPLACE%model%REPLACE_END%."},
        {"%REPLACE%MODEL%REPLACE_END% then %REPLACE%GONE%REPLACE_END%", false,
         "%REPLACE%MODEL%REPLACE_END% then %REPLACE%GONE%REPLACE_END%"},
        // Without an end marker the text stays as written.
        {"Open %REPLACE%MODEL and more", true, "Open %REPLACE%MODEL and more"},
        {"%REPLACE%MODEL%REPLACE_END% then %REPLACE%MODEL", true, "Zarnu YKUL, Zarnu Cutsheet then %REPLACE%MODEL"},
        {"%REPLACE%REPLACE_END%", true, "%REPLACE%REPLACE_END%"},
        {"%REPLACE%%REPLACE_END%", false, "%REPLACE%%REPLACE_END%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // Each case works on its own copy, because the fill edits the paragraph in place.
        wxString paragraph = c.in;
        EXPECT_EQ(FillDescriptionPlaceholders(paragraph, info), c.filled);
        EXPECT_EQ(paragraph, c.out);
    }
}

// The result keeps the inserted marker unexpanded, which shows that the search resumes after each
// inserted value. An empty value simply removes its marker.
TEST(DescriptionPlaceholders, InsertedValuesAreNotSearchedAgain)
{
    // A value holding a marker of its own key would make a re-scanning fill grow forever.
    const std::map<wxString, wxString> info{{"A", "x%REPLACE%A%REPLACE_END%"}, {"EMPTY", ""}};
    wxString paragraph = "[%REPLACE%A%REPLACE_END%][%REPLACE%EMPTY%REPLACE_END%]";
    ASSERT_TRUE(FillDescriptionPlaceholders(paragraph, info));
    EXPECT_EQ(paragraph, "[x%REPLACE%A%REPLACE_END%][]");
}

struct ExpectedPiece {
    const char* text;
    const char* colour;
    StyledPiece::Font font;
};

// The trace names the text and whether merging was on. The count is compared with ASSERT so the
// loop never indexes past the parsed pieces.
void ExpectPieces(const wxString& text, bool merge, const std::vector<ExpectedPiece>& expected)
{
    SCOPED_TRACE(text + (merge ? " (merge)" : ""));
    const std::vector<StyledPiece> pieces = ParseStyledText(text, merge);
    ASSERT_EQ(pieces.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pieces[i].text, expected[i].text);
        EXPECT_EQ(pieces[i].colour, expected[i].colour);
        EXPECT_EQ(pieces[i].font, expected[i].font);
    }
}

// Short aliases keep the expected-piece tables on one line each.
constexpr auto D = StyledPiece::FONT_DEFAULT;
constexpr auto SB = StyledPiece::FONT_SMALL_BOLD;
constexpr auto VSB = StyledPiece::FONT_VERY_SMALL_BOLD;

// A block {Color=...,value=...} or {Font=smallbold|verysmallbold,value=...} becomes one piece, and
// text outside blocks becomes plain pieces with an empty colour and the default font.
TEST(StyledText, BlocksColourOrEmbolden)
{
    ExpectPieces("Plain words", false, {{"Plain words", "", D}});
    ExpectPieces("", false, {});
    ExpectPieces("{Color=#29b53e,value=Free} for everyone", false, {{"Free", "#29b53e", D}, {" for everyone", "", D}});
    ExpectPieces("Now {Font=smallbold,value=bold} and {Font=verysmallbold,value=small}", false,
                 {{"Now ", "", D}, {"bold", "", SB}, {" and ", "", D}, {"small", "", VSB}});
    // Neither "Color=" nor "Font=", or an unknown font: the line's defaults.
    ExpectPieces("{Underline,value=word}{Font=huge,value=big}", false, {{"word", "", D}, {"big", "", D}});
    // Only the part of the value before a comma; every "value=" goes.
    ExpectPieces("{Color=red,value=a,b} {Color=blue,value=value=c}", false,
                 {{"a", "red", D}, {" ", "", D}, {"c", "blue", D}});
    // A block without a value still yields a piece, with empty text.
    ExpectPieces("{Color=red}", false, {{"", "red", D}});
}

// With merge on, the text before the first block is not a piece of its own. It is put in front of
// every block's text, for example "Lead " plus "one". Text between blocks stays a plain piece.
TEST(StyledText, MergedLeadStandsInFrontOfEveryBlock)
{
    ExpectPieces("Lead {Color=red,value=one} mid {Color=blue,value=two}", true,
                 {{"Lead one", "red", D}, {" mid ", "", D}, {"Lead two", "blue", D}});
    // Without any block, the lead alone is the single plain piece.
    ExpectPieces("Lead without blocks", true, {{"Lead without blocks", "", D}});
    ExpectPieces("{Font=smallbold,value=x}", true, {{"x", "", SB}});
}

// A "{" that never closes starts a plain piece holding the rest of the text. In "{{" the first
// brace stands alone before the block. A "}" with no opener stays inside plain text.
TEST(StyledText, BrokenBlocksKeepTheirText)
{
    ExpectPieces("a {b", false, {{"a ", "", D}, {"{b", "", D}});
    ExpectPieces("a{", false, {{"a", "", D}, {"{", "", D}});
    ExpectPieces("{{Color=red,value=x}", false, {{"{", "", D}, {"x", "red", D}});
    ExpectPieces("{Color=red,value=x} a } b", false, {{"x", "red", D}, {" a } b", "", D}});
}

}  // namespace
