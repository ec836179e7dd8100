#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>

#include "TestRoot.h"
#include "WindowForeground.h"
#include "platform/Journal.h"

TEST(WindowForeground, RestoresRaisesAndRecordsTheRequest)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("Zarnu \xC3\xBC window"));
    auto* button = new wxButton(frame, wxID_ANY, "inner");
    frame->Show();
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    other->Show();
    zarnu::test::RunEventLoopFor(100);

    frame->Iconize(true);
    // Any window inside the frame stands for the frame.
    EXPECT_TRUE(ForceWindowToForeground(button));
    EXPECT_FALSE(frame->IsIconized());
    EXPECT_TRUE(frame->IsShown());

    // A hidden window cannot come to the front.
    other->Hide();
    EXPECT_FALSE(ForceWindowToForeground(other));
    EXPECT_FALSE(other->IsShown());
    EXPECT_FALSE(ForceWindowToForeground(nullptr));

    EXPECT_EQ(platform::ReadJournal("foreground"),
              (std::vector<std::string>{"Zarnu \xC3\xBC window", "other"}));
    frame->Destroy();
    other->Destroy();
    zarnu::test::RunEventLoopFor(50);
}
