#pragma once
// The program's flat push button: a filled rectangle in the background colour, an
// optional 3-pixel border and the label centred in the foreground colour. It looks
// lighter while the left mouse button is held on it and greyed while disabled. A release
// of the left button on an enabled button queues an ordinary wxEVT_BUTTON command event
// with the button's id, so owners handle it exactly like a native button:
//
//   auto* ok = new JIVCustomButton(panel, ID_WARNING_DIALOG_BUTTON1, _("Restart Now"), wxSize(-1, 35), false);
//   ok->SetColours(kColourButtonBlue, kColourButtonText, wxNullColour);        // primary
//   cancel->SetColours(kColourButtonText, kColourButtonBlue, kColourButtonBlue); // outline
//
// The button takes the keyboard focus (Tab), shows it as a ring inside its edge, and acts
// on Return (when pressed) and Space (when released). Screen readers see a push button
// named by its label. The font is the control's own (SetFont). User-interface thread only.
#include <wx/colour.h>
#include <wx/control.h>

class wxDC;

class JIVCustomButton : public wxControl {
public:
    // A width or height of -1 becomes 120 or 35; the result is both the size and the
    // minimum size. handleEnter also sends a click on a released Return key.
    JIVCustomButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxSize& size = wxDefaultSize,
                    bool handleEnter = false);
    ~JIVCustomButton() override;

    // Background, label colour and border colour; wxNullColour as border means none.
    void SetColours(const wxColour& background, const wxColour& foreground, const wxColour& border);

    // Every "&" of the text is shown as itself (no mnemonic); GetLabelText gives the
    // text back as it was set.
    void SetLabelText(const wxString& text) override;
    // What the button acts on, where its label alone does not say it (a row's "Install"):
    // screen readers hear the label followed by it ("Install Print Driver"), as a sighted
    // user reads the button in its row.
    void SetAccessibleSubject(const wxString& subject);

    bool Enable(bool enable = true) override;
    // Enable, then repaint (the rows and the window call this one).
    void EnableButton(bool enable);

    // Paints the current state at once through a client DC.
    void Redraw();
    // Paints the whole client area on the given DC in the current state.
    void Draw(wxDC& dc);
    // Queues a wxEVT_BUTTON with the button's id and the button as event object.
    void SendClickEvent();

    bool IsPressed() const { return m_pressed; }
    const wxColour& GetBorderColour() const { return m_borderColour; }

    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);
    void OnKeyUp(wxKeyEvent& event);

private:
    void OnEraseBackground(wxEraseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnKeyboardRelease(wxKeyEvent& event);
    void OnFocusChange(wxFocusEvent& event);

    bool m_pressed;
    bool m_handleEnter = false;
    bool m_spacePressed = false;  // Space went down on the button and is still held
    bool m_returnHeld = false;    // Return went down on the button and is still held
    wxColour m_borderColour;      // wxNullColour: no border
    wxString m_subject;           // SetAccessibleSubject

    wxDECLARE_EVENT_TABLE();
};
