// The owner-drawn button under the real keyboard: Tab reaches it, it shows the focus,
// Return and Space click it, and a disabled one is passed by and stays silent.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "ControlsTestSupport.h"
#include "JIVCustomButton.h"
#include "TestRoot.h"
#include "UIHelpers.h"
#include "UIStyle.h"
#include "WindowTestSupport.h"

namespace {

using zarnu::test::CommandRecorder;
using zarnu::test::PixelAt;
using zarnu::test::PressKey;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;

// Keeps red, green and blue only, so colours compare without alpha.
wxColour Rgb(const wxColour& colour)
{
    return wxColour(colour.Red(), colour.Green(), colour.Blue());
}

// Gives each test a 520x300 frame with one panel and a vertical sizer; buttons are stacked one
// below another.
class KeyboardButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "keyboard", wxDefaultPosition, wxSize(520, 300));
        m_panel = new wxPanel(m_frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
        m_panel->SetBackgroundColour(kColourDialogBackground);
        m_sizer = new wxBoxSizer(wxVERTICAL);
        m_panel->SetSizer(m_sizer);
    }
    // Destroying the frame destroys every button and separator with it.
    void TearDown() override { m_frame->Destroy(); }

    JIVCustomButton* AddButton(int id, const wxString& label)
    {
        // Every button is 160x35 with the blue primary palette and handleEnter off, yet the real
        // Return key still clicks in the tests below.
        auto* button = new JIVCustomButton(m_panel, id, label, wxSize(160, 35), false);
        button->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);
        m_sizer->Add(button, 0, wxALL, 8);
        return button;
    }

    void ShowForKeyboard()
    {
        m_panel->Layout();
        ASSERT_TRUE(zarnu::test::ShowAndSettle(m_frame));
        // Keys are simulated at the system level, so after it is shown the frame must also be
        // activated for keyboard input.
        ASSERT_TRUE(zarnu::test::ActivateForKeyboard(m_frame));
    }

    static wxBitmap Render(JIVCustomButton* button)
    {
        const wxSize size = button->GetClientSize();
        wxBitmap bitmap(size.GetWidth(), size.GetHeight(), 24);
        wxMemoryDC dc(bitmap);
        // Draws into a 24-bit bitmap of the client size, so a ring pixel can be read without a
        // screen grab.
        button->Draw(dc);
        dc.SelectObject(wxNullBitmap);
        return bitmap;
    }

    wxFrame* m_frame = nullptr;
    wxPanel* m_panel = nullptr;
    wxBoxSizer* m_sizer = nullptr;
};

TEST_F(KeyboardButtonTest, TabVisitsTheEnabledButtonsInOrderAndPassesLinesAndDisabledOnes)
{
    JIVCustomButton* first = AddButton(wxID_ANY, "Cancel");
    // A separator line sits between the first and the disabled button, so Tab has to pass it.
    m_sizer->Add(CreateSeparatorLine(m_panel), 0, wxEXPAND | wxALL, 4);
    JIVCustomButton* disabled = AddButton(wxID_ANY, "Disabled");
    disabled->EnableButton(false);
    JIVCustomButton* last = AddButton(wxID_ANY, "Agree & Continue");
    ShowForKeyboard();

    first->SetFocus();
    ASSERT_TRUE(zarnu::test::WaitForFocus(first));
    // From the first button, the walk towards the last must visit only the last button: neither
    // the line nor the disabled button takes the focus on the way.
    const std::vector<wxWindow*> forward = zarnu::test::TabTo(last, 3);
    ASSERT_EQ(forward, (std::vector<wxWindow*>{last})) << "the line and the disabled button are no tab stops";
    // Going back with the reverse flag lands straight on the first button.
    const std::vector<wxWindow*> back = zarnu::test::TabTo(first, 3, true);
    EXPECT_EQ(back, (std::vector<wxWindow*>{first}));
}

TEST_F(KeyboardButtonTest, TheFocusedButtonShowsARingInItsLabelColour)
{
    JIVCustomButton* first = AddButton(wxID_ANY, "Update");
    JIVCustomButton* second = AddButton(wxID_ANY, "Open");
    // The second button has the outline look: a label-coloured fill with a blue label and border.
    second->SetColours(kColourButtonText, kColourButtonBlue, kColourButtonBlue);
    ShowForKeyboard();

    // The ring lies 4 pixels inside the edge, 2 wide; the middle of the left side holds no text.
    const auto ringPixel = [](JIVCustomButton* button) {
        // The pixel is read as an HTML colour string, so a failure prints a readable value.
        return Rgb(PixelAt(Render(button), 4, button->GetClientSize().GetHeight() / 2)).GetAsString(wxC2S_HTML_SYNTAX);
    };
    const auto html = [](const wxColour& colour) { return Rgb(colour).GetAsString(wxC2S_HTML_SYNTAX); };
    first->SetFocus();
    ASSERT_TRUE(zarnu::test::WaitForFocus(first));
    // With the focus on the first button, its ring shows the label colour. The unfocused second
    // button shows its fill at that pixel, which is the same kColourButtonText.
    EXPECT_EQ(ringPixel(first), html(kColourButtonText));
    EXPECT_EQ(ringPixel(second), html(kColourButtonText)) << "no ring: the fill";

    zarnu::test::TabTo(second, 2);
    ASSERT_TRUE(zarnu::test::WaitForFocus(second));
    // After the focus moves, the first button's pixel is back to its blue fill, and the second's
    // ring takes its blue label colour.
    EXPECT_EQ(ringPixel(first), html(kColourButtonBlue)) << "the ring goes with the focus";
    EXPECT_EQ(ringPixel(second), html(kColourButtonBlue)) << "the outline button's ring is its blue label colour";
    zarnu::test::MaybeScreenshot("keyboard-focus-ring");
}

// One parameter row: the key pressed, whether the button is enabled, and how many clicks must
// follow.
struct KeyCase {
    const char* name;
    int key;
    bool enabled;
    size_t clicks;
};

class KeyboardButtonKeys : public KeyboardButtonTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyboardButtonKeys, AKeyOnTheFocusedButtonClicksItOnce)
{
    const KeyCase& c = GetParam();
    JIVCustomButton* button = AddButton(wxID_ANY, "Restart Now");
    AddButton(wxID_ANY, "Restart Later");
    ShowForKeyboard();
    button->SetFocus();
    ASSERT_TRUE(zarnu::test::WaitForFocus(button));
    // The enabled state is set after the focus is placed, so the disabled rows press a key on a
    // button that already had the focus.
    button->EnableButton(c.enabled);
    CommandRecorder owner(m_frame);

    ASSERT_TRUE(PressKey(c.key));
    // With no click expected there is nothing to wait for.
    if (c.clicks > 0) {
        ASSERT_TRUE(RunEventLoopUntil([&] { return owner.events.size() >= c.clicks; }, 5000));
    }
    // A second click would follow at once from the same key; give it the chance to show.
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_EQ(owner.events.size(), c.clicks);
    // Every click must come from the focused button, never from the second one.
    for (const auto& event : owner.events)
        EXPECT_EQ(event.object, button);
    EXPECT_FALSE(button->IsPressed()) << "the pressed look ends with the key";
}

// The name function turns each row's name into the test name, so names must stay valid GoogleTest
// identifiers made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, KeyboardButtonKeys,
                         ::testing::Values(KeyCase{"Return", WXK_RETURN, true, 1}, KeyCase{"Space", WXK_SPACE, true, 1},
                                           KeyCase{"NumpadEnter", WXK_NUMPAD_ENTER, true, 1},
                                           KeyCase{"LetterDoesNothing", 'a', true, 0},
                                           KeyCase{"ReturnOnDisabled", WXK_RETURN, false, 0},
                                           KeyCase{"SpaceOnDisabled", WXK_SPACE, false, 0}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

}  // namespace

namespace {

// Return held down repeats its press: the button is clicked once for it, and again for the
// next press. Released while the focus is elsewhere (its click moved the focus), it does
// not keep the button from the next press.
TEST_F(KeyboardButtonTest, AHeldReturnClicksOnceAndTheNextPressAgain)
{
    JIVCustomButton* button = AddButton(wxID_ANY, "Restart Now");
    JIVCustomButton* other = AddButton(wxID_ANY, "Restart Later");
    ShowForKeyboard();
    button->SetFocus();
    ASSERT_TRUE(zarnu::test::WaitForFocus(button));
    CommandRecorder owner(m_frame);

    // Key downs without key ups stand for the repeats of a held key.
    wxUIActionSimulator keys;
    // Four downs and no up must give one click, not four.
    for (int press = 0; press < 4; ++press)
        ASSERT_TRUE(keys.KeyDown(WXK_RETURN));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !owner.events.empty(); }, 5000));
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_EQ(owner.events.size(), 1u) << "one click for a held key";
    // Releasing the key and pressing it again gives the second click.
    ASSERT_TRUE(keys.KeyUp(WXK_RETURN));
    ASSERT_TRUE(PressKey(WXK_RETURN));
    ASSERT_TRUE(RunEventLoopUntil([&] { return owner.events.size() >= 2; }, 5000));

    // Down here, up on the other button, back: the next press clicks.
    ASSERT_TRUE(keys.KeyDown(WXK_RETURN));
    ASSERT_TRUE(RunEventLoopUntil([&] { return owner.events.size() >= 3; }, 5000));
    // The focus leaves while Return is still down, so the key up arrives at the other button.
    other->SetFocus();
    ASSERT_TRUE(zarnu::test::WaitForFocus(other));
    ASSERT_TRUE(keys.KeyUp(WXK_RETURN));
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    button->SetFocus();
    ASSERT_TRUE(zarnu::test::WaitForFocus(button));
    // Back on the first button, a new press must click exactly once more, which shows the release
    // elsewhere left it ready.
    const size_t before = owner.events.size();
    ASSERT_TRUE(PressKey(WXK_RETURN));
    ASSERT_TRUE(RunEventLoopUntil([&] { return owner.events.size() > before; }, 5000));
    ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
    EXPECT_EQ(owner.events.size(), before + 1);
    // No click came from the other button, though it had the focus at the key up.
    for (const auto& event : owner.events)
        EXPECT_EQ(event.object, button);
}

}  // namespace
