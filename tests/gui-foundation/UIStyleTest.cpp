/*
 * Checks that the style constants from UIStyle.h hold the colours and fonts they are named for,
 * using wxWidgets. Colours are compared with wxColour values parsed from hex text. Fonts are
 * compared with the system default GUI font at given point sizes and weights. The test also checks
 * that fonts are shared objects returned through Get(), and that the constants can be passed
 * straight to a window's setters.
 */
#include <gtest/gtest.h>
#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/settings.h>

#include "UIStyle.h"

namespace {

TEST(UIStyle, PaletteMatchesItsTextForms)
{
    // Each case pairs a constant with hex text; hex parses the same in either case, so "#282C37"
    // and "#282c37" name one colour.
    const struct {
        UIColour colour;
        const char* text;
    } cases[] = {
        {kColourText, "#282c37"},           {kColourTabBackground, "#282C37"},    {kColourTabSelected, "#6CADE5"},
        {kColourButtonBlue, "#0A76D3"},     {kColourSeparator, "#cad1d8"},        {kColourGrey838d99, "#838d99"},
        {kColourText2, "#282C37"},          {kColourLightGreyDfe1e3, "#dfe1e3"},  {kColourGrey686c70, "#686c70"},
        {kColourTitleGrey, "#727374"},      {kColourSecondaryText, "#7b7e86"},    {kColourGreen, "#29b53e"},
        {kColourSecondaryText2, "#7b7e86"}, {kColourDialogBackground, "#f5f8fb"},
    };
    for (const auto& c : cases) {
        const wxColour expected(c.text);
        // A failed parse would make the comparison below meaningless, so the case stops there.
        ASSERT_TRUE(expected.IsOk()) << c.text;
        EXPECT_EQ(c.colour.ToColour(), expected) << c.text;
        // Hex text carries no alpha, so every palette colour here must be fully opaque.
        EXPECT_EQ(c.colour.Alpha(), wxALPHA_OPAQUE) << c.text;
    }
    // The one colour given by components, with its alpha of 255 stated outright.
    EXPECT_EQ(kColourButtonText.ToColour(), wxColour(253, 253, 254, 255));
    EXPECT_EQ(kColourRowBackground.ToColour(), kColourButtonText.ToColour());
}

TEST(UIStyle, FontsAreTheDefaultGuiFontAtTheirSizes)
{
    const wxFont base = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    const struct {
        const UIFont& font;
        int size;
        bool bold;
    } cases[] = {
        {kFont01, 13, true},  {kFont02, 14, true},  {kFont03, 20, false}, {kFont04, 20, false}, {kFont05, 9, false},
        {kFont06, 9, false},  {kFont07, 14, false}, {kFont08, 14, true},  {kFont09, 14, true},  {kFont10, 14, false},
        {kFont11, 12, false}, {kFont12, 12, true},  {kFont13, 12, true},  {kFont14, 12, false}, {kFont15, 11, false},
        {kFont16, 11, true},  {kFont17, 11, true},  {kFont18, 11, false}, {kFont19, 16, false}, {kFont20, 16, false},
        {kFont21, 10, false}, {kFont22, 10, true},  {kFont23, 10, true},  {kFont24, 10, false},
    };
    for (const auto& c : cases) {
        const wxFont& font = c.font;
        ASSERT_TRUE(font.IsOk()) << c.size;
        EXPECT_EQ(font.GetPointSize(), c.size);
        // Bold means weight 700; other fonts keep the base font's weight rather than a fixed
        // number, since the platform default can differ.
        EXPECT_EQ(font.GetNumericWeight(), c.bold ? 700 : base.GetNumericWeight()) << c.size;
        EXPECT_EQ(font.GetFaceName(), base.GetFaceName());
        EXPECT_EQ(font.GetStyle(), base.GetStyle());
    }
    // One shared object per size and weight, stable across calls.
    EXPECT_EQ(&kFont08.Get(), &kFont09.Get());
    EXPECT_EQ(&kFont11.Get(), &kFont11.Get());
    // kFont11 and kFont12 share size 12 but differ in weight, so they must be distinct objects.
    EXPECT_NE(&kFont11.Get(), &kFont12.Get());

    // A size outside the constants still gets the default face and regular weight.
    const wxFont font = MakeGuiFont(17);
    EXPECT_EQ(font.GetPointSize(), 17);
    EXPECT_EQ(font.GetFaceName(), base.GetFaceName());
    EXPECT_EQ(font.GetNumericWeight(), base.GetNumericWeight());
}

TEST(UIStyle, ConstantsServeWindowsDirectly)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "style");
    // The constants go in without conversion calls, so UIFont and UIColour must convert to wxFont
    // and wxColour implicitly.
    frame->SetFont(kFont03);
    frame->SetBackgroundColour(kColourDialogBackground);
    EXPECT_EQ(frame->GetFont().GetPointSize(), 20);
    EXPECT_EQ(frame->GetBackgroundColour(), wxColour("#f5f8fb"));
    // Destroy rather than delete, since wx removes top-level windows during idle processing.
    frame->Destroy();
}

}  // namespace
