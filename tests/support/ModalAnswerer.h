#pragma once
// Answers every modal dialog of the test without showing it: the answer function gets the
// dialog (its caption and text can be read) and returns the button id. It may also run
// the event loop first, so that what happens while a question is open can be shown.
#include <functional>
#include <utility>

#include <wx/dialog.h>
#include <wx/modalhook.h>

namespace zarnu::test {

class ModalAnswerer : public wxModalDialogHook {
public:
    explicit ModalAnswerer(std::function<int(wxDialog*)> answer) : m_answer(std::move(answer)) { Register(); }
    ~ModalAnswerer() override { Unregister(); }
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    int shown = 0;

protected:
    int Enter(wxDialog* dialog) override
    {
        ++shown;
        return m_answer(dialog);
    }
    void Exit(wxDialog*) override {}

private:
    std::function<int(wxDialog*)> m_answer;
};

}  // namespace zarnu::test
