#pragma once
// Wraps a message for a static text of fixed width by inserting line feeds. Most
// languages use the GUI library's word wrapping; Chinese and Japanese user interfaces
// break text that holds non-ASCII characters character by character, keeping the
// ideographic comma and full stop from starting a line. Make one on the stack per text:
//
//   HardBreakWrapper wrapper;
//   label->SetLabel(wrapper.WrapText(label, message, 270));
#include <wx/string.h>
#include <wx/textwrapper.h>

class wxWindow;

class HardBreakWrapper : public wxTextWrapper {
public:
    // Chooses the wrapping from the language of the current locale object (wxGetLocale):
    // per character for exactly Chinese, Chinese (Simplified), Chinese (Traditional) or
    // Japanese; word wrapping for every other language and when there is no locale.
    HardBreakWrapper();
    // The same choice for an explicit language identifier of the GUI library.
    explicit HardBreakWrapper(int languageId);

    // True when every text gets the library's word wrapping.
    static bool IsStandardWrapLanguage(int languageId);
    bool IsStandardWrap() const { return m_standardWrap; }

    // The calling rule: clears the result, wraps with the library's word wrapping when
    // the language asks for it or the text is plain ASCII, else per character; returns
    // the wrapped text. Line feeds of the text are kept; none is added at the end.
    const wxString& WrapText(wxWindow* window, const wxString& text, int width);

    // Breaks per character, appending to the result: each character is measured with
    // the window's font; a line is full when its width plus one average character
    // reaches width. Always terminates, also for a width narrower than one character;
    // a negative width leaves the text as it is.
    void WrapPerCharacter(wxWindow* window, const wxString& text, int width);

    const wxString& GetWrappedText() const { return m_wrappedText; }
    void ClearWrappedText() { m_wrappedText.clear(); }

    static bool IsPlainAscii(const wxString& text);

protected:
    void OnOutputLine(const wxString& line) override;
    void OnNewLine() override;

private:
    bool m_standardWrap;
    wxString m_wrappedText;
};
