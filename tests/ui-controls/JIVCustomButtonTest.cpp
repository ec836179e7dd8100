/*
 * Tests the owner-drawn JIVCustomButton with synthetic mouse and key events, and with bitmaps
 * painted by the button's own Draw method. Each test builds buttons in a fresh frame, panel and
 * vertical sizer from the fixture. It then checks the size rules, label handling, the colours for
 * each state, and when a click reaches the window tree. Expected colours come from the palette
 * through the same wxColour helpers and are compared by red, green and blue only. Click tests show
 * the frame first and then run the event loop, because a click arrives queued, not during the
 * event that caused it.
 */
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "ControlsTestSupport.h"
#include "WindowTestSupport.h"
#include "JIVCustomButton.h"
#include "TestRoot.h"
#include "UIStyle.h"
#include "WEJIds.h"

namespace {

using zarnu::test::CommandRecorder;
using zarnu::test::PixelAt;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;

// Rebuilds the colour from red, green and blue alone, so alpha takes its default and two colours
// compare equal whatever alpha they came with.
wxColour Rgb(const wxColour& colour)
{
    return wxColour(colour.Red(), colour.Green(), colour.Blue());
}

// Takes the colour by value because MakeDisabled changes it in place, blending it towards a
// brightness of 255; the result is the expected disabled look.
wxColour Disabled(wxColour colour)
{
    return Rgb(colour.MakeDisabled(255));
}

// A lightness above 100 lightens the colour; 130 gives the expected pressed look.
wxColour Lighter(const wxColour& colour)
{
    return Rgb(colour.ChangeLightness(130));
}

// The bounding box of everything inside the edges that differs from the background.
wxRect InkBox(const wxBitmap& bitmap, const wxColour& background)
{
    const wxImage image = bitmap.ConvertToImage();
    // A 3-pixel margin keeps the anti-aliased corners out of the box.
    const int margin = 3;  // the rectangle's anti-aliased corners are not ink
    // Starts inverted, with left and top at the far side and right and bottom at -1, so the first
    // differing pixel sets all four sides.
    int left = image.GetWidth(), top = image.GetHeight(), right = -1, bottom = -1;
    // Only pixels at least 3 from every side are scanned: in a 260x40 bitmap, x runs from 3 to 256
    // and y from 3 to 36.
    for (int y = margin; y < image.GetHeight() - margin; ++y)
        for (int x = margin; x < image.GetWidth() - margin; ++x) {
            // A pixel counts as ink when any of its red, green or blue differs from the
            // background; alpha is not read.
            if (image.GetRed(x, y) == background.Red() && image.GetGreen(x, y) == background.Green() &&
                image.GetBlue(x, y) == background.Blue())
                continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    // right stays -1 when no pixel differs, which gives an empty rectangle; otherwise the corners
    // are inclusive, so a single differing pixel at (10, 12) gives a 1x1 box there.
    return right < 0 ? wxRect() : wxRect(wxPoint(left, top), wxPoint(right, bottom));
}

bool ContainsColour(const wxBitmap& bitmap, const wxColour& colour)
{
    // Scans every pixel, edges included, and returns at the first exact RGB match.
    const wxImage image = bitmap.ConvertToImage();
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green() &&
                image.GetBlue(x, y) == colour.Blue())
                return true;
    return false;
}

// Gives each test an unshown 640x360 frame holding one panel in the dialog background colour, with
// a vertical sizer that the buttons are added to.
class JIVCustomButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxDefaultPosition, wxSize(640, 360));
        m_panel =
            new wxPanel(m_frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
        m_panel->SetBackgroundColour(kColourDialogBackground);
        m_sizer = new wxBoxSizer(wxVERTICAL);
        m_panel->SetSizer(m_sizer);
    }
    // Destroying the frame takes the panel, the sizer and every button with it, so tests never
    // delete buttons themselves.
    void TearDown() override { m_frame->Destroy(); }

    JIVCustomButton* AddButton(int id, const wxString& label, const wxSize& size = wxSize(-1, -1),
                               bool handleEnter = false)
    {
        // handleEnter is passed straight to the constructor; only the Return test turns it on.
        auto* button = new JIVCustomButton(m_panel, id, label, size, handleEnter);
        // Each button gets an 8-pixel border and is appended, so the sizer's item 0 is the first
        // button a test added.
        m_sizer->Add(button, 0, wxALL, 8);
        return button;
    }

    void ShowFrame()
    {
        // Lays out before showing, so the sizer has placed every button when the frame settles.
        m_panel->Layout();
        ASSERT_TRUE(zarnu::test::ShowAndSettle(m_frame));
    }

    static wxBitmap Render(JIVCustomButton* button)
    {
        // Paints off screen at the button's client size into a 24-bit bitmap, so pixels can be
        // read whether or not the frame is shown.
        const wxSize size = button->GetClientSize();
        wxBitmap bitmap(size.GetWidth(), size.GetHeight(), 24);
        wxMemoryDC dc(bitmap);
        button->Draw(dc);
        // Releases the bitmap from the DC before it is returned, so the DC no longer holds it
        // while it is read.
        dc.SelectObject(wxNullBitmap);
        return bitmap;
    }

    static void Send(wxWindow* window, wxEventType type)
    {
        // Builds a bare mouse event with no position and runs it through the button's own handlers
        // at once; nothing passes through the platform.
        wxMouseEvent event(type);
        event.SetEventObject(window);
        event.SetId(window->GetId());
        window->ProcessWindowEvent(event);
    }

    static void SendKeyUp(wxWindow* window, int keyCode)
    {
        wxKeyEvent event(wxEVT_KEY_UP);
        // The key code is set on the field directly, and only a key-up event is ever sent.
        event.m_keyCode = keyCode;
        event.SetEventObject(window);
        window->ProcessWindowEvent(event);
    }

    wxFrame* m_frame = nullptr;
    wxPanel* m_panel = nullptr;
    wxBoxSizer* m_sizer = nullptr;
};

TEST_F(JIVCustomButtonTest, MissingSizePartsBecome120By35AndTheResultIsAlsoTheMinimum)
{
    // Each case pairs the size asked of the constructor with the size the button must get; -1 in a
    // part asks for that part's default.
    struct Case {
        wxSize asked;
        wxSize expected;
    };
    const Case cases[] = {
        {wxSize(-1, 45), wxSize(120, 45)},
        {wxSize(-1, -1), wxSize(120, 35)},
        {wxSize(200, -1), wxSize(200, 35)},
        {wxSize(90, 28), wxSize(90, 28)},
    };
    // Every case adds another button to the same sizer, so the first one, asked for (-1, 45) and
    // given 120x45, becomes the sizer's item 0 checked at the end.
    for (const Case& c : cases) {
        JIVCustomButton* button = AddButton(ID_ROW_ACTION_BUTTON, "Install", c.asked);
        EXPECT_EQ(button->GetSize(), c.expected) << c.asked.x << "x" << c.asked.y;
        EXPECT_EQ(button->GetMinSize(), c.expected) << c.asked.x << "x" << c.asked.y;
    }
    // The default size argument is the same as (-1, -1).
    auto* button = new JIVCustomButton(m_panel, wxID_ANY, "Default");
    // This button is never added to the sizer; only its own size is checked.
    EXPECT_EQ(button->GetSize(), wxSize(120, 35));
    // A sizer keeps the button at its size.
    ShowFrame();
    // After layout, item 0 still has the 120x45 it was given.
    EXPECT_EQ(m_sizer->GetItem(size_t(0))->GetWindow()->GetSize(), wxSize(120, 45));
}

TEST_F(JIVCustomButtonTest, StartsAsAFlatDarkControlWithoutBorder)
{
    JIVCustomButton* button = AddButton(ID_WARNING_DIALOG_BUTTON1, "OK");
    EXPECT_EQ(button->GetId(), ID_WARNING_DIALOG_BUTTON1);
    EXPECT_EQ(button->GetName(), "control");
    EXPECT_TRUE(button->HasFlag(wxBORDER_NONE));
    EXPECT_EQ(button->GetBackgroundStyle(), wxBG_STYLE_PAINT);
    // The default palette is a dark grey fill with a near-white label and no border colour set.
    EXPECT_EQ(Rgb(button->GetBackgroundColour()), wxColour(44, 44, 44));
    EXPECT_EQ(Rgb(button->GetForegroundColour()), wxColour(253, 253, 254));
    EXPECT_FALSE(button->GetBorderColour().IsOk());
    EXPECT_FALSE(button->IsPressed());

    const wxBitmap drawn = Render(button);
    // Pixel (1, 17) lies on the left edge; with no border it shows the fill, the same as (6, 6)
    // inside.
    EXPECT_EQ(PixelAt(drawn, 1, 17), wxColour(44, 44, 44)) << "no border";
    EXPECT_EQ(PixelAt(drawn, 6, 6), wxColour(44, 44, 44));
}

TEST_F(JIVCustomButtonTest, AmpersandsAreShownAsTheyAreAndNeverUnderlineALetter)
{
    JIVCustomButton* button = AddButton(ID_LICENSE_AGREE, "Agree & Continue", wxSize(260, 40));
    button->SetFont(kFont12);
    // GetLabelText gives the text as typed, while GetLabel gives it with each ampersand doubled,
    // the escaped form where a single one would mark a mnemonic.
    EXPECT_EQ(button->GetLabelText(), "Agree & Continue");
    EXPECT_EQ(button->GetLabel(), "Agree && Continue");

    button->SetLabelText("Open");
    EXPECT_EQ(button->GetLabelText(), "Open");
    // A mixed string keeps both its single and its doubled ampersands through the round trip.
    button->SetLabelText("R&D && more");
    EXPECT_EQ(button->GetLabelText(), "R&D && more");
    button->SetLabelText("Agree & Continue");

    // The drawn label is the literal text: same ink as the plain text drawn on its own
    // (a lost "&" narrows it, a mnemonic underline makes it taller).
    button->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
    const wxBitmap rendered = Render(button);
    // Ink is everything that differs from the blue fill.
    const wxRect drawn = InkBox(rendered, Rgb(kColourButtonBlue));

    // The reference draws the same text in the same font and colour on a plain blue bitmap of the
    // button's size. Where the text lands (20, 8) does not matter, because only the sizes and
    // contents of the ink boxes are compared.
    wxBitmap reference(260, 40, 24);
    {
        wxMemoryDC dc(reference);
        dc.SetBackground(wxBrush(kColourButtonBlue));
        dc.Clear();
        dc.SetFont(kFont12);
        dc.SetTextForeground(kColourButtonText);
        dc.DrawText("Agree & Continue", 20, 8);
    }
    const wxRect expected = InkBox(reference, Rgb(kColourButtonBlue));
    ASSERT_FALSE(drawn.IsEmpty());
    // Equal sizes are asserted first, so both sub-images hold exactly width*height*3 bytes for the
    // memcmp below.
    ASSERT_EQ(drawn.GetSize(), expected.GetSize());
    const wxImage drawnInk = rendered.ConvertToImage().GetSubImage(drawn);
    const wxImage expectedInk = reference.ConvertToImage().GetSubImage(expected);
    // wxImage data is packed RGB without alpha, three bytes per pixel, so a byte-for-byte match
    // means identical ink.
    EXPECT_EQ(0, memcmp(drawnInk.GetData(), expectedInk.GetData(), drawn.width * drawn.height * 3));
    // Centred both ways.
    EXPECT_NEAR(drawn.GetLeft(), 259 - drawn.GetRight(), 2);
    // 259 and 39 are the last column and row of the 260x40 button: the left and right gaps may
    // differ by 2 pixels, the top and bottom gaps by 4.
    EXPECT_NEAR(drawn.GetTop(), 39 - drawn.GetBottom(), 4);
}

TEST_F(JIVCustomButtonTest, PalettesAndStatesPaintTheirColours)
{
    // Each look: the fill inside, the edge (a 3-pixel border when one is set) and the label.
    struct Look {
        const char* name;
        wxColour background, foreground, border;
        bool pressed, disabled, parentDisabled;
    };
    // Both palette colours are stripped of alpha so they compare with the pixels read back.
    const wxColour blue = Rgb(kColourButtonBlue);
    const wxColour white = Rgb(kColourButtonText);
    // Each row names one look; a wxNullColour border means the button has none.
    const Look looks[] = {
        {"primary", blue, white, wxNullColour, false, false, false},
        {"outline", white, blue, blue, false, false, false},
        {"primary pressed", blue, white, wxNullColour, true, false, false},
        {"outline pressed", white, blue, blue, true, false, false},
        {"primary disabled", blue, white, wxNullColour, false, true, false},
        {"outline disabled", white, blue, blue, false, true, false},
        {"outline, parent disabled", white, blue, blue, false, false, true},
        {"disabled wins over pressed", blue, white, wxNullColour, true, true, false},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        // The panel is enabled again at the start of every pass, because the parent-disabled row
        // leaves it disabled. Each pass adds a fresh button, and the earlier ones stay in the
        // panel.
        m_panel->Enable();
        JIVCustomButton* button = AddButton(ID_ROW_ACTION_BUTTON, "Install", wxSize(140, 40));
        button->SetFont(kFont12);
        button->SetColours(look.background, look.foreground, look.border);
        // A border that is set is reported back by GetBorderColour; wxNullColour leaves it unset.
        EXPECT_EQ(button->GetBorderColour().IsOk(), look.border.IsOk());
        if (look.pressed) {
            // The synthetic press puts the button into its pressed state.
            Send(button, wxEVT_LEFT_DOWN);
            ASSERT_TRUE(button->IsPressed());
        }
        if (look.disabled)
            button->EnableButton(false);
        if (look.parentDisabled)
            m_panel->Disable();

        // The expected edge is the border colour when one is set, otherwise the fill, since an
        // unbordered button's edge is painted with the fill.
        wxColour fill = look.background, text = look.foreground,
                 edge = look.border.IsOk() ? look.border : look.background;
        // Disabled, by the button itself or by its parent, is checked before pressed, so the
        // "disabled wins over pressed" row expects disabled colours. For "outline pressed", every
        // colour is made Lighter instead: the fill becomes Lighter(white), and the label and edge
        // become Lighter(blue).
        if (look.disabled || look.parentDisabled) {
            fill = Disabled(fill);
            text = Disabled(text);
            edge = Disabled(edge);
            // Guards that the disabled transform changes the fill at all; otherwise the disabled
            // rows could not be told from the enabled ones.
            EXPECT_NE(fill, look.background);
        } else if (look.pressed) {
            fill = Lighter(fill);
            text = Lighter(text);
            edge = Lighter(edge);
        }
        const wxBitmap drawn = Render(button);
        // (6, 6) is inside the button; (70, 1), (1, 20) and (138, 20) lie on the top, left and
        // right edges of the 140x40 button.
        EXPECT_EQ(PixelAt(drawn, 6, 6), fill);
        EXPECT_EQ(PixelAt(drawn, 70, 1), edge) << "top edge";
        EXPECT_EQ(PixelAt(drawn, 1, 20), edge) << "left edge";
        EXPECT_EQ(PixelAt(drawn, 139 - 1, 20), edge) << "right edge";
        EXPECT_TRUE(ContainsColour(drawn, text)) << "label colour";
        if (look.border.IsOk()) {
            // A 3-pixel border covers columns 0 to 2, so column 3 is already fill.
            EXPECT_EQ(PixelAt(drawn, 3, 20), fill) << "the border is 3 pixels";
        }
    }
    // Pressed then released: back to the normal look.
    m_panel->Enable();
    // Without a size this button is 120x35; it is the last one added to the panel.
    JIVCustomButton* button = AddButton(ID_ROW_ACTION_BUTTON, "Install");
    button->SetColours(blue, white, wxNullColour);
    Send(button, wxEVT_LEFT_DOWN);
    Send(button, wxEVT_LEFT_UP);
    // After the release the fill is plain blue again, not the lighter pressed fill.
    EXPECT_EQ(PixelAt(Render(button), 6, 6), blue);
}

TEST_F(JIVCustomButtonTest, AReleaseOnTheEnabledButtonQueuesOneClickThatTravelsToTheOwner)
{
    JIVCustomButton* button = AddButton(ID_WARNING_DIALOG_BUTTON2, "Cancel");
    ShowFrame();
    // Set up after the frame is shown; it collects the clicks that reach the frame.
    CommandRecorder owner(m_frame);

    Send(button, wxEVT_LEFT_DOWN);
    EXPECT_TRUE(button->IsPressed());
    Send(button, wxEVT_LEFT_UP);
    EXPECT_FALSE(button->IsPressed());
    // Right after the release nothing has arrived; the click comes through only once the event
    // loop runs.
    EXPECT_TRUE(owner.events.empty()) << "queued, not sent during the mouse event";
    ASSERT_TRUE(RunEventLoopUntil([&] { return !owner.events.empty(); }, 3000));
    // 50 more milliseconds give a duplicate click the chance to show before the count is checked.
    RunEventLoopFor(50);
    ASSERT_EQ(owner.events.size(), 1u);
    EXPECT_EQ(owner.events[0].id, ID_WARNING_DIALOG_BUTTON2);
    // The event names the button as its object, so the receiver can tell which button clicked.
    EXPECT_EQ(owner.events[0].object, button);

    // A release whose press began elsewhere still clicks.
    Send(button, wxEVT_LEFT_UP);
    // The wait's result is not asserted; the count check below is what fails if the second click
    // never comes.
    RunEventLoopUntil([&] { return owner.events.size() == 2; }, 3000);
    RunEventLoopFor(50);
    EXPECT_EQ(owner.CountOf(ID_WARNING_DIALOG_BUTTON2), 2u);
}

TEST_F(JIVCustomButtonTest, PressingThenLeavingSendsNothingAndDropsThePressedLook)
{
    JIVCustomButton* button = AddButton(ID_ROW_ACTION_BUTTON, "Install");
    button->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
    ShowFrame();
    CommandRecorder owner(m_frame);

    Send(button, wxEVT_LEAVE_WINDOW);  // not pressed: nothing changes
    EXPECT_FALSE(button->IsPressed());
    Send(button, wxEVT_LEFT_DOWN);
    // Leaving after a press drops the pressed state and its lighter look, so the fill at (6, 6) is
    // plain blue again.
    Send(button, wxEVT_LEAVE_WINDOW);
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(PixelAt(Render(button), 6, 6), Rgb(kColourButtonBlue));
    // 150 ms give any queued click time to arrive before the test checks that none did.
    RunEventLoopFor(150);
    EXPECT_TRUE(owner.events.empty());
}

TEST_F(JIVCustomButtonTest, ADisabledButtonDropsClicksUntilEnabledAgain)
{
    JIVCustomButton* button = AddButton(ID_ROW_ACTION_BUTTON, "Install");
    ShowFrame();
    CommandRecorder owner(m_frame);

    // Enable(false) returns true because the state actually changed.
    EXPECT_TRUE(button->Enable(false));
    EXPECT_FALSE(button->IsEnabled());
    Send(button, wxEVT_LEFT_DOWN);
    Send(button, wxEVT_LEFT_UP);
    // Neither event presses a disabled button.
    EXPECT_FALSE(button->IsPressed());

    // The button's own state is turned back on, but the panel disabled on the next line disables
    // it again.
    button->EnableButton(true);
    m_panel->Disable();  // a disabled parent disables the button too
    Send(button, wxEVT_LEFT_UP);
    RunEventLoopFor(150);
    EXPECT_TRUE(owner.events.empty());

    m_panel->Enable();
    // Enabling the panel makes the button enabled, because its own state was already on.
    EXPECT_TRUE(button->IsEnabled());
    // The same release that was ignored before now clicks once.
    Send(button, wxEVT_LEFT_UP);
    EXPECT_TRUE(RunEventLoopUntil([&] { return owner.events.size() == 1; }, 3000));
}

TEST_F(JIVCustomButtonTest, ReturnClicksOnlyWhenAskedForAndEnabled)
{
    JIVCustomButton* plain = AddButton(ID_LICENSE_AGREE, "Agree");
    // Only the second button is built with handleEnter on.
    JIVCustomButton* withEnter = AddButton(ID_LICENSE_CANCEL, "Cancel", wxSize(-1, -1), true);
    ShowFrame();
    CommandRecorder owner(m_frame);

    // Return on the plain button, and Space or a letter on the other, all go unclicked; only
    // key-up events are sent here.
    SendKeyUp(plain, WXK_RETURN);
    SendKeyUp(withEnter, WXK_SPACE);
    SendKeyUp(withEnter, 'A');
    RunEventLoopFor(150);
    EXPECT_TRUE(owner.events.empty());

    // Return on the button built with handleEnter clicks, and the click carries that button's id.
    SendKeyUp(withEnter, WXK_RETURN);
    ASSERT_TRUE(RunEventLoopUntil([&] { return owner.events.size() == 1; }, 3000));
    EXPECT_EQ(owner.events[0].id, ID_LICENSE_CANCEL);

    // This is the plain wxWindow Disable, not EnableButton, and Return then gives nothing either.
    withEnter->Disable();
    SendKeyUp(withEnter, WXK_RETURN);
    RunEventLoopFor(150);
    EXPECT_EQ(owner.events.size(), 1u);
}

TEST_F(JIVCustomButtonTest, SendClickEventIsQueuedToTheButtonItself)
{
    JIVCustomButton* button = AddButton(ID_CHECK_FOR_UPDATES, "Check for updates");
    // One recorder sits on the button itself and one on its parent panel, to show the click starts
    // at the button and travels up.
    CommandRecorder self(button);
    CommandRecorder owner(m_panel);
    button->SendClickEvent();
    // SendClickEvent queues the event, so nothing has been processed yet.
    EXPECT_TRUE(self.events.empty());
    // The wait ends when the panel sees the click; by then the button's own recorder must hold
    // exactly one click, with its id and itself as the object.
    ASSERT_TRUE(RunEventLoopUntil([&] { return owner.events.size() == 1; }, 3000));
    ASSERT_EQ(self.events.size(), 1u);
    EXPECT_EQ(self.events[0].id, ID_CHECK_FOR_UPDATES);
    EXPECT_EQ(self.events[0].object, button);
}

TEST_F(JIVCustomButtonTest, EveryLookPaintsOnScreen)
{
    // The looks side by side, repainted at once through client DCs while shown (with
    // ZARNU_SCREENSHOT_DIR set, a screenshot shows them).
    const wxColour blue = kColourButtonBlue, white = kColourButtonText;
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_sizer->Add(row, 0, wxALL, 8);
    auto add = [&](const wxString& label, const wxColour& bg, const wxColour& fg, const wxColour& border) {
        // Labels longer than 10 characters get a width of 170, so "Agree & Continue" (16
        // characters) is 170 wide and the others take the default 120; the height is always the
        // default 35.
        auto* button = new JIVCustomButton(m_panel, wxID_ANY, label, wxSize(label.length() > 10 ? 170 : -1, -1), false);
        button->SetFont(kFont12);
        button->SetColours(bg, fg, border);
        row->Add(button, 0, wxALL, 6);
        return button;
    };
    JIVCustomButton* outline = add("Cancel", white, blue, blue);
    JIVCustomButton* primary = add("Agree & Continue", blue, white, wxNullColour);
    JIVCustomButton* disabled = add("Disabled", blue, white, wxNullColour);
    disabled->EnableButton(false);
    // This disabled outline button appears only in the screenshot and is not checked.
    add("Disabled", white, blue, blue)->EnableButton(false);
    JIVCustomButton* pressed = add("Pressed", blue, white, wxNullColour);
    ShowFrame();
    // Rendered before the press, so the pressed look can be compared with the normal one.
    const wxBitmap pressedBefore = Render(pressed);
    Send(pressed, wxEVT_LEFT_DOWN);
    EXPECT_TRUE(pressed->IsPressed());
    zarnu::test::MaybeScreenshot("custom-buttons");
    // All five buttons, every child of the panel, must be on screen.
    for (wxWindow* child : m_panel->GetChildren())
        EXPECT_TRUE(child->IsShownOnScreen());
    // Each look paints its own colours: the fill inside, the border on the edge.
    EXPECT_EQ(PixelAt(Render(primary), 6, 6), Rgb(blue));
    EXPECT_EQ(PixelAt(Render(outline), 6, 6), Rgb(white));
    // Column 0 at half the height is the outline button's left border, so it shows blue.
    EXPECT_EQ(PixelAt(Render(outline), 0, outline->GetClientSize().GetHeight() / 2), Rgb(blue));
    EXPECT_FALSE(disabled->IsEnabled());
    EXPECT_NE(PixelAt(Render(disabled), 6, 6), Rgb(blue)) << "the disabled look differs from the enabled one";
    EXPECT_NE(PixelAt(Render(pressed), 6, 6), PixelAt(pressedBefore, 6, 6)) << "the pressed look differs";
}

}  // namespace
