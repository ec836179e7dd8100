#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/thread.h>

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

    EXPECT_EQ(platform::ReadJournal("foreground"), (std::vector<std::string>{"Zarnu \xC3\xBC window", "other"}));
    frame->Destroy();
    other->Destroy();
    zarnu::test::RunEventLoopFor(50);
}

// A window shown before long work on the UI thread draws at once; events of other kinds
// (a worker thread's report) wait for the event loop.
TEST(WindowForeground, AShownWindowDrawsBeforeTheCallReturns)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "drawn now", wxDefaultPosition, wxSize(400, 300));
    auto* content = new wxPanel(frame);
    int paints = 0;
    content->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
        ++paints;
        event.Skip();
    });
    int reports = 0;
    frame->Bind(wxEVT_THREAD, [&reports](wxThreadEvent&) { ++reports; });

    // Hidden: nothing is drawn and nothing else is handled.
    wxQueueEvent(frame, new wxThreadEvent());
    DrawShownWindowNow(frame, 10000);
    EXPECT_EQ(paints, 0);
    EXPECT_EQ(reports, 0);

    frame->Show();
    DrawShownWindowNow(frame, 10000);
    EXPECT_GE(paints, 1) << "the content painted before the call returned";
    EXPECT_TRUE(frame->IsShownOnScreen());
    EXPECT_EQ(reports, 0) << "the report waits for the event loop";

    ASSERT_TRUE(zarnu::test::RunEventLoopUntil([&] { return reports == 1; }));
    frame->Destroy();
    zarnu::test::RunEventLoopFor(50);
}
