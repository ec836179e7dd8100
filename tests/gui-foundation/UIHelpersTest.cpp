/*
 * Tests for the program's UI helpers. Images are loaded from the images folder or from memory and
 * are checked against what the toolkit itself produces. The action-button width is derived from
 * the translated button texts, and the first cached result is kept for later calls. Other tests
 * cover the separator panel's look and the modal flag that ShowMessageBoxModal raises while its
 * box is open. Each test gets a fresh frame, and TearDown removes any translations a test
 * installed.
 */
#include <algorithm>

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/testing.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include "ProgramFolders.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "UIHelpers.h"

namespace {

using zarnu::test::Root;

class UIHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { m_frame = new wxFrame(nullptr, wxID_ANY, "helpers"); }
    // Setting null also deletes the translations UseGermanCatalogue installed, so a German
    // catalogue cannot leak into later tests.
    void TearDown() override
    {
        m_frame->Destroy();
        wxTranslations::Set(nullptr);
    }

    // Measures with the frame's client DC, the same kind of measure the expected button widths are
    // built from.
    int TextWidth(const wxString& text, const wxFont& font)
    {
        wxClientDC dc(m_frame);
        dc.SetFont(font);
        return dc.GetTextExtent(text).GetWidth();
    }

    // Makes the catalogue "vyx" for German with the given translation of "Upgrade" current.
    void UseGermanCatalogue(const wxString& upgrade)
    {
        const wxString folder = Root() + "/mo/de";
        ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        // The header declares UTF-8 so that a non-ASCII translation passes through msgfmt intact.
        const std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                               "msgid \"Upgrade\"\nmsgstr \"" +
                               std::string(upgrade.utf8_str()) + "\"\n";
        ASSERT_TRUE(zarnu::test::WriteTextFile(folder + "/vyx.po", po));
        wxArrayString output;
        // Needs msgfmt on the path; a non-zero exit status fails the test here.
        ASSERT_EQ(wxExecute("msgfmt -o \"" + folder + "/vyx.mo\" \"" + folder + "/vyx.po\"", output, wxEXEC_SYNC), 0);
        // wxTranslations::Set takes ownership, so the object is not deleted here.
        auto* translations = new wxTranslations;
        wxTranslations::Set(translations);
        translations->SetLanguage("de");
        // The lookup finds "<prefix>/de/vyx.mo", which is the file msgfmt wrote above.
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(Root() + "/mo");
        ASSERT_TRUE(translations->AddCatalog("vyx"));
        // Proves the catalogue is in effect before the width is measured.
        ASSERT_EQ(wxGetTranslation("Upgrade"), upgrade);
    }

    wxFrame* m_frame = nullptr;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that returns
// a value.
std::vector<unsigned char> EncodeImage(const wxImage& image, wxBitmapType type)
{
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, type));
    std::vector<unsigned char> bytes(out.GetLength());
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

TEST_F(UIHelpersTest, LoadImageBitmapReadsPngFromTheImagesFolderOnly)
{
    const wxString folder = GetImagesFolder();
    ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    // The process id in the file name keeps parallel test runs from sharing a file.
    const wxString name = wxString::Format("test_icon_%lu.png", wxGetProcessId());
    ASSERT_TRUE(wxImage(7, 5).SaveFile(folder + name, wxBITMAP_TYPE_PNG));

    const wxBitmap bitmap = LoadImageBitmap(name);
    // Removed before the asserts so that a failure does not leave the file behind.
    wxRemoveFile(folder + name);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetWidth(), 7);
    EXPECT_EQ(bitmap.GetHeight(), 5);

    // Missing or broken files give an invalid bitmap and no message box (a box would
    // fail the test through the test main's handlers).
    EXPECT_FALSE(LoadImageBitmap("no_such_image.png").IsOk());
    const wxString broken = wxString::Format("broken_%lu.png", wxGetProcessId());
    ASSERT_TRUE(zarnu::test::WriteTextFile(folder + broken, "not a png"));
    EXPECT_FALSE(LoadImageBitmap(broken).IsOk());
    wxRemoveFile(folder + broken);
}

// The program's images are read by the library's PNG reader; they must come out as the
// toolkit's own file loader gives them: the same size, colours and transparency.
TEST_F(UIHelpersTest, LoadImageBitmapGivesWhatTheToolkitsLoaderGives)
{
    const wxString folder = GetImagesFolder();
    ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    struct Case {
        const char* what;
        bool alpha;
        bool mask;
    };
    const Case cases[] = {
        {"opaque", false, false}, {"with alpha", true, false}, {"with a transparent colour", false, true}};
    for (const Case& each : cases) {
        wxImage source(6, 4);
        if (each.alpha)
            source.InitAlpha();
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                // Red is 40*x (0 to 200) and green is 60*y (0 to 180), with blue 200 everywhere,
                // so every pixel has a different colour.
                source.SetRGB(x, y, static_cast<unsigned char>(40 * x), static_cast<unsigned char>(60 * y), 200);
                if (each.alpha)
                    source.SetAlpha(x, y, static_cast<unsigned char>(x * 50));
            }
        }
        if (each.mask)
            source.SetMaskColour(0, 0, 200);  // the pixel at 0,0
        const wxString name = wxString::Format("look_%lu.png", wxGetProcessId());
        ASSERT_TRUE(source.SaveFile(folder + name, wxBITMAP_TYPE_PNG)) << each.what;

        const wxImage ours = LoadImageBitmap(name).ConvertToImage();
        wxBitmap toolkit;
        ASSERT_TRUE(toolkit.LoadFile(folder + name, wxBITMAP_TYPE_PNG)) << each.what;
        const wxImage theirs = toolkit.ConvertToImage();
        wxRemoveFile(folder + name);
        ASSERT_TRUE(ours.IsOk()) << each.what;
        ASSERT_EQ(ours.GetSize(), theirs.GetSize()) << each.what;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                // Reduces alpha, a mask or neither to one 0 to 255 value, so a loader that turns a
                // mask into alpha still compares equal.
                const auto opacity = [x, y](const wxImage& image) -> int {
                    if (image.HasAlpha())
                        return image.GetAlpha(x, y);
                    if (image.HasMask() && image.GetRed(x, y) == image.GetMaskRed() &&
                        image.GetGreen(x, y) == image.GetMaskGreen() && image.GetBlue(x, y) == image.GetMaskBlue())
                        return 0;
                    return 255;
                };
                EXPECT_EQ(opacity(ours), opacity(theirs)) << each.what << " " << x << "," << y;
                if (opacity(theirs) == 0)
                    continue;  // a fully transparent pixel has no colour to compare
                EXPECT_EQ(ours.GetRed(x, y), theirs.GetRed(x, y)) << each.what << " " << x << "," << y;
                EXPECT_EQ(ours.GetGreen(x, y), theirs.GetGreen(x, y)) << each.what << " " << x << "," << y;
                EXPECT_EQ(ours.GetBlue(x, y), theirs.GetBlue(x, y)) << each.what << " " << x << "," << y;
            }
        }
    }
}

TEST_F(UIHelpersTest, BitmapFromMemoryDetectsTheImageType)
{
    for (wxBitmapType type : {wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_BMP}) {
        const std::vector<unsigned char> bytes = EncodeImage(wxImage(9, 4), type);
        const wxBitmap bitmap = BitmapFromMemory(bytes.data(), bytes.size());
        ASSERT_TRUE(bitmap.IsOk()) << type;
        EXPECT_EQ(bitmap.GetWidth(), 9);
        EXPECT_EQ(bitmap.GetHeight(), 4);
    }
    // sizeof includes the terminating zero byte, which does not change the verdict.
    const unsigned char garbage[] = "definitely not an image";
    EXPECT_FALSE(BitmapFromMemory(garbage, sizeof garbage).IsOk());
    // Null data of length zero must give an invalid bitmap, not a crash.
    EXPECT_FALSE(BitmapFromMemory(nullptr, 0).IsOk());
}

TEST_F(UIHelpersTest, ActionButtonIsAtLeast120PixelsAndFitsTheWidestTranslation)
{
    int widest = 0;
    for (const char* text : {"Install", "Upgrade", "Download"})
        widest = std::max(widest, TextWidth(text, kFont12));
    // With every English text this narrow, the 120-pixel floor decides the width.
    ASSERT_LT(widest, 105) << "the English texts are short in the row font";
    EXPECT_EQ(GetActionButtonWidth(m_frame, kFont12), 120);

    // A long translation widens the button.
    const wxString upgrade = wxString::FromUTF8("Jetzt auf die neue Version aktualisieren");
    UseGermanCatalogue(upgrade);
    // The button is the translation's width plus 15 pixels.
    const int expected = TextWidth(upgrade, kFont12) + 15;
    ASSERT_GT(expected, 120);
    EXPECT_EQ(GetActionButtonWidth(m_frame, kFont12), expected);
}

TEST_F(UIHelpersTest, CachedActionButtonWidthIsFixedByTheFirstCall)
{
    // The first call with a large bold font fixes the width; the later call with the small row
    // font gets the same value back.
    const wxFont large = MakeGuiFont(40).Bold();
    const int first = GetCachedActionButtonWidth(m_frame, large);
    EXPECT_EQ(first, TextWidth("Download", large) + 15);
    EXPECT_GT(first, 120);
    EXPECT_EQ(GetCachedActionButtonWidth(m_frame, kFont12), first);
}

TEST_F(UIHelpersTest, SeparatorLineIsAOnePixelPanelInTheSeparatorColour)
{
    wxPanel* line = CreateSeparatorLine(m_frame);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->GetParent(), m_frame);
    EXPECT_EQ(line->GetName(), "panel");
    EXPECT_EQ(line->GetSize().GetHeight(), 1);
    EXPECT_EQ(line->GetBackgroundColour(), wxColour("#cad1d8"));
    EXPECT_TRUE(line->HasFlag(wxTAB_TRAVERSAL));
    EXPECT_TRUE(line->HasFlag(wxNO_BORDER));
}

// Answers the message box and records what the box and the flag looked like.
class AnswerMessageBox : public wxExpectModal<wxMessageDialog> {
public:
    // Holds references, so the caller's flag and caption must outlive the expectation.
    AnswerMessageBox(int id, bool& flagWhileShown, wxString& caption)
        : wxExpectModal<wxMessageDialog>(id), m_flagWhileShown(flagWhileShown), m_caption(caption)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        m_flagWhileShown = IsModalDialogShown();
        m_caption = dialog->GetTitle();
        // The base returns the id given at construction, here wxID_NO.
        return wxExpectModal<wxMessageDialog>::OnInvoked(dialog);
    }

private:
    bool& m_flagWhileShown;
    wxString& m_caption;
};

TEST_F(UIHelpersTest, MessageBoxSetsTheModalFlagWhileItIsOpen)
{
    bool flagWhileShown = false;
    wxString caption;
    int result = 0;
    ASSERT_FALSE(IsModalDialogShown());
    wxTEST_DIALOG(result = ShowMessageBoxModal("Remove the package?", kProductName, wxYES_NO, m_frame),
                  AnswerMessageBox(wxID_NO, flagWhileShown, caption));
    EXPECT_TRUE(flagWhileShown);
    EXPECT_EQ(caption, kProductName);
    // The box answered wxID_NO, and the helper gives wxNO, the style wxMessageBox uses.
    EXPECT_EQ(result, wxNO);
    EXPECT_FALSE(IsModalDialogShown());
}

}  // namespace
