// The strip for users without administrator rights: its look, and the wrapping of its
// sentence to the width of the parent it is built into.
#include <string>

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "HardBreakWrapper.h"
#include "NonAdminWarningPanel.h"
#include "PanelsTestSupport.h"
#include "TestPaths.h"
#include "TestRoot.h"

using namespace panelstest;
using zarnu::test::Root;
using zarnu::test::RunEventLoopFor;

namespace {

// The sentence the strip shows when no translation is loaded. Tests turn each added line break
// back into a blank and compare the result with this text, so it must match the panel's text
// character for character.
const char* const kSentence =
    "You do not have the administrator privileges required to install, update, or remove software. "
    "Please contact your administrator for help.";

// Each test builds its strips inside the one shown frame made in SetUp. Every parent and strip is
// a descendant of that frame, so the frame's Destroy in TearDown frees them all and no test
// deletes its own windows.
class NonAdminWarningPanelTest : public ::testing::Test {
protected:
    void SetUp() override { m_frame = MakeFrame("strip"); }
    void TearDown() override
    {
        // A frame's Destroy only queues its deletion. Running the event loop for 20 ms lets the
        // deletion happen before the next test makes its frame.
        m_frame->Destroy();
        RunEventLoopFor(20);
        // Removing the image after every test keeps an installed warning.png from reaching the
        // test that expects it to be missing.
        RemoveImage("warning.png");
    }

    // A parent of the given width, as the window's pages are when the strip is built.
    wxPanel* Parent(int width)
    {
        // The strip reads the parent's width while it is being constructed, so the width is fixed
        // here, before the strip exists. The height of 300 only gives room. The vertical sizer
        // lets a test add the strip with wxEXPAND.
        auto* parent = new wxPanel(m_frame, wxID_ANY, wxDefaultPosition, wxSize(width, 300));
        parent->SetSizer(new wxBoxSizer(wxVERTICAL));
        return parent;
    }

    static wxStaticText* Text(wxWindow* strip)
    {
        // The label and the icon are found by the default wxWidgets window names, searching only
        // below the strip. A null result means the strip has no such child, and each test checks
        // for that before using the pointer.
        return dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("staticText", strip));
    }
    static wxStaticBitmap* Icon(wxWindow* strip)
    {
        return dynamic_cast<wxStaticBitmap*>(wxWindow::FindWindowByName("staticBitmap", strip));
    }

    // The widest line of a label as the label's font measures it.
    static int WidestLine(wxStaticText* text)
    {
        // A client DC on the label, given the label's font, measures text as it is drawn. In
        // wxSplit, '\0' as the escape character means no character escapes a newline, so every
        // '\n' ends a line. For example, "ab\ncde" yields the width of "cde".
        wxClientDC dc(text);
        dc.SetFont(text->GetFont());
        int widest = 0;
        for (const wxString& line : wxSplit(text->GetLabel(), '\n', '\0'))
            widest = std::max(widest, dc.GetTextExtent(line).GetWidth());
        return widest;
    }

    wxFrame* m_frame = nullptr;
};

}  // namespace

TEST_F(NonAdminWarningPanelTest, PaleStripWithIconAndSentence)
{
    InstallImage("warning.png");
    wxPanel* parent = Parent(600);
    auto* strip = new NonAdminWarningPanel(parent);
    parent->GetSizer()->Add(strip, 0, wxEXPAND);
    parent->Layout();
    m_frame->Layout();

    // The strip keeps the default panel name and tab traversal and has no border. The icon repeats
    // the strip's background colour, so the bitmap's area does not show a different colour.
    EXPECT_EQ(strip->GetName(), "panel");
    EXPECT_TRUE(strip->HasFlag(wxTAB_TRAVERSAL));
    EXPECT_TRUE(strip->HasFlag(wxBORDER_NONE));
    EXPECT_EQ(strip->GetBackgroundColour(), wxColour(0xFF, 0xF5, 0xE1));

    wxStaticBitmap* icon = Icon(strip);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->GetBitmap().IsOk());
    // The icon has a fixed 40 x 40 size, which is the figure the height check below relies on.
    EXPECT_EQ(icon->GetSize(), wxSize(40, 40));
    EXPECT_EQ(icon->GetBackgroundColour(), wxColour(0xFF, 0xF5, 0xE1));
    EXPECT_TRUE(icon->HasFlag(wxBORDER_NONE));

    wxStaticText* text = Text(strip);
    ASSERT_NE(text, nullptr);
    // Wrapping may only insert line breaks where blanks were. Replacing every '\n' with a blank
    // must therefore give back the sentence unchanged.
    wxString joined = text->GetLabel();
    joined.Replace("\n", " ");
    EXPECT_EQ(joined, kSentence);
    EXPECT_EQ(text->GetFont(), strip->GetFont()) << "default font";

    // The text stands right of the icon, 4 pixels below the strip's top at least; the
    // strip is as high as its content.
    EXPECT_GE(text->GetPosition().x, icon->GetRect().GetRight());
    EXPECT_GE(text->GetPosition().y, 4);
    // The strip must fit the taller of the 40-pixel icon and the text plus 4 pixels above and
    // below. For a text 17 pixels high, that is max(40, 25) = 40.
    EXPECT_GE(strip->GetSize().GetHeight(), std::max(40, text->GetSize().GetHeight() + 8));
    MaybeScreenshot("nonadmin_strip");
}

TEST_F(NonAdminWarningPanelTest, WithoutTheImageTheSentenceIsStillShown)
{
    // The image is made sure to be absent. The icon control must still exist, with an invalid
    // bitmap, so the strip's children do not depend on the image file.
    RemoveImage("warning.png");
    auto* strip = new NonAdminWarningPanel(Parent(600));
    ASSERT_NE(Icon(strip), nullptr);
    EXPECT_FALSE(Icon(strip)->GetBitmap().IsOk());
    ASSERT_NE(Text(strip), nullptr);
    EXPECT_TRUE(Text(strip)->GetLabel().StartsWith("You do not have"));
}

TEST_F(NonAdminWarningPanelTest, SentenceIsWrappedToTheParentWidthAtConstruction)
{
    // The wrap width is the parent's width less 64: 600 gives 536, 300 gives 236 and 65 gives 1.
    // At 64 the width is 0 and at 0 it is -64, and in both cases the sentence stays on one line. A
    // parent 65 pixels wide is enough to trigger wrapping.
    struct Case {
        int parentWidth;
        bool wrapped;
    } cases[] = {{600, true}, {300, true}, {65, true}, {64, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parentWidth);
        wxPanel* parent = Parent(c.parentWidth);
        auto* strip = new NonAdminWarningPanel(parent);
        wxStaticText* text = Text(strip);
        ASSERT_NE(text, nullptr);
        const wxString label = text->GetLabel();
        if (!c.wrapped) {
            EXPECT_EQ(label, kSentence) << "on one line";
            continue;
        }
        // The expected label comes from the same wrapper with the strip's font. This checks which
        // width the strip used, not how the wrapper breaks lines.
        const int width = c.parentWidth - 64;
        HardBreakWrapper wrapper;
        EXPECT_EQ(label, wrapper.WrapText(strip, kSentence, width));
        // The break count and the fit of every line are only checked from 300 up. At a width of 1,
        // single words are wider than the width.
        if (c.parentWidth >= 300) {
            EXPECT_GT(label.Freq('\n'), 0);
            EXPECT_LE(WidestLine(text), width);
        }
        if (c.parentWidth == 600) {
            // At 600 the widest line must be more than 400 of the 536 pixels. This fails if the
            // strip wrapped to a much narrower width than the parent allows.
            EXPECT_GT(WidestLine(text), 400) << "the lines use the width";
        }
        // Later resizing does not wrap again.
        parent->SetSize(wxSize(1200, 300));
        EXPECT_EQ(text->GetLabel(), label);
    }
}

// A Japanese user interface with a translated sentence breaks between characters.
TEST_F(NonAdminWarningPanelTest, JapaneseSentenceBreaksBetweenCharacters)
{
    // The translated sentence contains no blanks, so any line break the strip adds must fall
    // between characters.
    const wxString japanese(L"\u30bd\u30d5\u30c8\u30a6\u30a7\u30a2\u3092\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb\u3001"
                            L"\u66f4\u65b0\u3001\u307e\u305f\u306f\u524a\u9664\u3059\u308b\u305f\u3081\u306b\u5fc5"
                            L"\u8981\u306a\u7ba1\u7406\u8005\u6a29\u9650\u304c\u3042\u308a\u307e\u305b\u3093\u3002"
                            L"\u7ba1\u7406\u8005\u306b\u304a\u554f\u3044\u5408\u308f\u305b\u304f\u3060\u3055\u3044"
                            L"\u3002");
    // A catalogue "vyx" holding the translation, as the program loads its own.
    const wxString catalogues = Root() + "/mo";
    const wxString po = Root() + "/vyx.po";
    // The empty msgid entry is the catalogue header that declares UTF-8, so msgfmt reads the
    // translation correctly. The one real entry maps kSentence to the Japanese text.
    const std::string poText = std::string("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n") +
                               "msgid \"" + kSentence + "\"\nmsgstr \"" + std::string(japanese.utf8_str()) + "\"\n";
    ASSERT_TRUE(zarnu::test::WriteTextFile(po, poText));
    ASSERT_TRUE(wxFileName::Mkdir(catalogues + "/ja/LC_MESSAGES", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    // msgfmt must be on the path and exit with 0. The .mo file goes under
    // <prefix>/ja/LC_MESSAGES/, which is where a Japanese wxLocale looks for a catalogue once the
    // prefix is added.
    ASSERT_EQ(wxExecute("msgfmt -o \"" + catalogues + "/ja/LC_MESSAGES/vyx.mo\" \"" + po + "\"", wxEXEC_SYNC), 0);

    ASSERT_TRUE(wxLocale::IsAvailable(wxLANGUAGE_JAPANESE));
    // wxLOCALE_DONT_LOAD_DEFAULT skips the standard wxWidgets catalogue, so only "vyx" is loaded.
    // The lookup prefix must be added before AddCatalog for the file to be found. The check that
    // follows confirms the translation is active before the strip is built.
    wxLocale locale(wxLANGUAGE_JAPANESE, wxLOCALE_DONT_LOAD_DEFAULT);
    wxLocale::AddCatalogLookupPathPrefix(catalogues);
    ASSERT_TRUE(locale.AddCatalog("vyx"));
    ASSERT_EQ(wxGetTranslation(kSentence), japanese);

    auto* strip = new NonAdminWarningPanel(Parent(400));
    wxStaticText* text = Text(strip);
    ASSERT_NE(text, nullptr);
    const wxString label = text->GetLabel();
    wxString joined = label;
    joined.Replace("\n", "");
    EXPECT_EQ(joined, japanese) << "only line breaks are added";
    EXPECT_GE(label.Freq('\n'), 1) << "a text without blanks is broken between characters";
    HardBreakWrapper wrapper;
    // Under this locale the wrapper does not use standard wrapping, so it may break between
    // characters. The width 336 is the parent's 400 less 64.
    ASSERT_FALSE(wrapper.IsStandardWrap());
    EXPECT_EQ(label, wrapper.WrapText(strip, japanese, 336));
    // The ideographic full stop and comma never start a line.
    for (const wxString& line : wxSplit(label, '\n', '\0')) {
        EXPECT_FALSE(line.StartsWith(L"\u3002")) << line;
        EXPECT_FALSE(line.StartsWith(L"\u3001")) << line;
    }
    MaybeScreenshot("nonadmin_strip_ja");
}
