// The end of the session (SIGTERM here) while dialogs run modally: their loops end first,
// and the library's clean-up, which deletes every top-level window, runs only once the code
// that showed them has returned. A dialog shown modally is mostly an object on the stack of
// that code: deleted under it, the process aborted ("munmap_chunk(): invalid pointer").
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "AppFixture.h"
#include "CaseNames.h"
#include "UIConstants.h"
#include "WEJDllErrorMessage.h"
#include "WEJMessageDialog.h"

using namespace apptest;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;

namespace {

// The dialogs of the library's list that run modally and are on the screen.
int ModalDialogsShown()
{
    int shown = 0;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal() && dialog->IsShownOnScreen())
            ++shown;
    }
    return shown;
}

struct SessionEndCase {
    const char* name;
    int dialogs;                // how many run modally, one over the other, when the session ends
    std::function<int()> show;  // shows them and returns the outer one's answer
};

int ShowDependencyMessage(const char* text)
{
    return ShowDllErrorMessage(nullptr, wxString(), text, wxS("Message"));
}

const SessionEndCase kCases[] = {
    {"dependency message", 1, [] { return ShowDependencyMessage("Failed to load the dependent files."); }},
    {"options dialog", 1,
     [] {
         std::map<wxString, bool> ticked;
         return ShowOptionsDialog(nullptr, wxS("Are you sure you want to uninstall Viewer?"), kProductName,
                                  {{wxS("preferences"), wxS("Delete saved preferences")}}, ticked);
     }},
    {"message over a message", 2,
     [] {
         wxTheApp->CallAfter([] { ShowDependencyMessage("The second message."); });
         return ShowDependencyMessage("The first message.");
     }},
    {"dialog made on the heap", 1,
     [] {
         auto* dialog = new WEJDllErrorMessage(nullptr, wxString(), wxS("A message on the heap."), wxS("Message"));
         const int answer = dialog->ShowModal();
         dialog->Destroy();
         return answer;
     }},
};

class SessionEndTest : public AppFixture, public ::testing::WithParamInterface<SessionEndCase> {};

TEST_P(SessionEndTest, ModalDialogsReturnBeforeTheLibraryIsCleanedUp)
{
    const SessionEndCase& c = GetParam();
    bool returned = false;
    bool returnedAtCleanUp = false;
    int kept = -1;  // windows the clean-up would delete that are not waiting for their deletion
    m_app->onSessionEnd = [&] {
        returnedAtCleanUp = returned;
        kept = 0;
        for (wxWindow* window : wxTopLevelWindows)
            if (!wxPendingDelete.Member(window))
                ++kept;
    };

    // The session ends from inside the innermost dialog's loop, as the signal's event comes.
    bool ended = false;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (ended || ModalDialogsShown() != c.dialogs)
            return;
        ended = true;
        watch.Stop();
        wxCloseEvent end(wxEVT_END_SESSION);
        m_app->OnEndSession(end);
    });
    ASSERT_TRUE(watch.Start(20));
    const int answer = c.show();
    returned = true;
    EXPECT_TRUE(ended) << "the dialogs returned before the session ended";
    EXPECT_EQ(answer, wxID_CANCEL);
    EXPECT_EQ(m_app->sessionEndCalls, 0) << "the clean-up ran while a dialog was on the stack";

    ASSERT_TRUE(RunEventLoopUntil([&] { return m_app->sessionEndCalls == 1; }, 20000));
    EXPECT_TRUE(m_app->sessionEndCleanedUp) << "the wait for the dialogs ran out";
    EXPECT_TRUE(returnedAtCleanUp);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(ModalDialogsShown(), 0);
    RunEventLoopFor(100);
    EXPECT_EQ(m_app->sessionEndCalls, 1) << "the end runs once";
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionEndTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

}  // namespace
