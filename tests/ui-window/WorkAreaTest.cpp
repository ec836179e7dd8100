// The main window on screens smaller than its usual size (a 1024x600 netbook, a screen
// scaled by two) fits the work area, and the licence view's buttons stay inside it.
#include <wx/display.h>

#include "JIVCustomButton.h"
#include "WindowFixture.h"

using zarnu::test::FindChild;

namespace {

// The window's rectangle in the frame's client coordinates.
wxRect InClient(wxWindow* frame, wxWindow* window)
{
    return wxRect(frame->ScreenToClient(window->GetScreenPosition()), window->GetSize());
}

struct AreaCase {
    const char* name;
    wxRect area;
    wxSize expected;
};

class WorkAreaTest : public windowtest::WindowFixture, public ::testing::WithParamInterface<AreaCase> {
protected:
    void SetUp() override
    {
        InstallLicenseTexts();
        SetUpWindow();
    }
};

}  // namespace

TEST_P(WorkAreaTest, TheFrameFitsTheAreaAndTheLicenceButtonsStayInside)
{
    const AreaCase& c = GetParam();
    m_window->FitToWorkArea(c.area);
    EXPECT_EQ(m_window->GetSize(), c.expected);
    const wxRect placed = m_window->GetRect();
    EXPECT_TRUE(c.area.Contains(placed)) << placed.x << "," << placed.y << " " << placed.width << "x" << placed.height;

    ASSERT_TRUE(m_window->CreateAndShowLicenseView());
    ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window));
    // On a loaded machine the window manager's size and the layout after it arrive late:
    // wait until the view's buttons have been laid out in the client area.
    const auto laidOut = [&] {
        JIVCustomButton* agree = FindChild<JIVCustomButton>(
            m_window, [](JIVCustomButton* b) { return b->GetLabelText() == "Agree & Continue"; });
        return agree && m_window->GetClientSize().GetHeight() > 100 && agree->GetSize().GetHeight() >= 30;
    };
    EXPECT_TRUE(zarnu::test::RunEventLoopUntil(laidOut, 20000));
    EXPECT_LE(m_window->GetSize().GetWidth(), c.area.GetWidth()) << "showing keeps the fitted size";
    EXPECT_LE(m_window->GetSize().GetHeight(), c.area.GetHeight()) << "showing keeps the fitted size";
    const wxRect client(wxPoint(0, 0), m_window->GetClientSize());
    for (const char* label : {"Agree & Continue", "Cancel"}) {
        JIVCustomButton* button =
            FindChild<JIVCustomButton>(m_window, [&](JIVCustomButton* b) { return b->GetLabelText() == label; });
        ASSERT_TRUE(button) << label;
        const wxRect rect = InClient(m_window, button);
        EXPECT_TRUE(client.Contains(rect))
            << label << " at " << rect.y << "+" << rect.height << " of " << client.height;
        EXPECT_GE(rect.height, 30) << label << " keeps its height";
    }
    zarnu::test::MaybeScreenshot(wxString("work-area-") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Screens, WorkAreaTest,
                         ::testing::Values(
                             // 1024x600 with a 24-pixel panel at the top.
                             AreaCase{"Netbook1024x600", wxRect(0, 24, 1024, 576), wxSize(660, 576)},
                             // 1280x1024 at a scale of two, less the panel.
                             AreaCase{"ScaledByTwo", wxRect(0, 12, 640, 500), wxSize(640, 500)},
                             AreaCase{"LargeScreenKeepsTheUsualSize", wxRect(0, 24, 1280, 1000), wxSize(660, 655)}),
                         [](const ::testing::TestParamInfo<AreaCase>& info) { return std::string(info.param.name); });

TEST_F(WorkAreaTest, ShownOnTheRealScreenTheFrameLiesInItsWorkArea)
{
    ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window));
    const int index = wxDisplay::GetFromWindow(m_window);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    EXPECT_TRUE(area.Contains(wxRect(m_window->GetPosition(), m_window->GetSize())));
}

// A size of a pixel or two (the toolkit's own, before the window manager's frame is known)
// never sticks: the frame keeps a usable size, shown or not.
class FrameLeastSizeTest : public windowtest::WindowFixture {
protected:
    void SetUp() override { SetUpWindow(); }
};

TEST_F(FrameLeastSizeTest, APixelSizedFrameKeepsAUsableSize)
{
    m_window->SetSize(wxSize(2, 1));
    EXPECT_GE(m_window->GetSize().GetWidth(), 320);
    EXPECT_GE(m_window->GetSize().GetHeight(), 240);
    ASSERT_TRUE(zarnu::test::ShowAndSettle(m_window));
    EXPECT_TRUE(zarnu::test::RunEventLoopUntil(
        [&] { return m_window->GetClientSize().GetWidth() >= 300 && m_window->GetClientSize().GetHeight() >= 200; },
        20000))
        << m_window->GetClientSize().GetWidth() << "x" << m_window->GetClientSize().GetHeight();
}
