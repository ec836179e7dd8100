#include "HardBreakWrapper.h"

#include <wx/intl.h>
#include <wx/window.h>

namespace {

constexpr wxUniChar::value_type kIdeographicComma = 0x3001;
constexpr wxUniChar::value_type kIdeographicFullStop = 0x3002;

bool IsClosingPunctuation(wxUniChar c)
{
    return c == kIdeographicComma || c == kIdeographicFullStop;
}

// True at the end of the text and at a line feed (or "\r\n") of the text.
bool EndsLineAt(const wxString& text, size_t index)
{
    if (index >= text.length() || text[index] == '\n')
        return true;
    return text[index] == '\r' && index + 1 < text.length() && text[index + 1] == '\n';
}

bool IsBlank(wxUniChar c)
{
    return c == ' ' || c == '\t';
}

// A character the ASCII backtracking may move to the next line: part of a word.
bool IsAsciiWordChar(wxUniChar c)
{
    return c.IsAscii() && !IsBlank(c) && c != '\n';
}

}  // namespace

HardBreakWrapper::HardBreakWrapper()
    : HardBreakWrapper(wxGetLocale() ? wxGetLocale()->GetLanguage() : wxLANGUAGE_UNKNOWN)
{
}

HardBreakWrapper::HardBreakWrapper(int languageId) : m_standardWrap(IsStandardWrapLanguage(languageId))
{
}

bool HardBreakWrapper::IsStandardWrapLanguage(int languageId)
{
    // Only these exact identifiers: ja-JP, zh-HK and the other variants wrap by words.
    switch (languageId) {
    case wxLANGUAGE_CHINESE:
    case wxLANGUAGE_CHINESE_SIMPLIFIED:
    case wxLANGUAGE_CHINESE_TRADITIONAL:
    case wxLANGUAGE_JAPANESE: return false;
    default: return true;
    }
}

bool HardBreakWrapper::IsPlainAscii(const wxString& text)
{
    for (wxUniChar c : text) {
        if (!c.IsAscii())
            return false;
    }
    return true;
}

const wxString& HardBreakWrapper::WrapText(wxWindow* window, const wxString& text, int width)
{
    ClearWrappedText();
    if (m_standardWrap || IsPlainAscii(text))
        Wrap(window, text, width);
    else
        WrapPerCharacter(window, text, width);
    return m_wrappedText;
}

void HardBreakWrapper::OnOutputLine(const wxString& line)
{
    m_wrappedText += line;
}

void HardBreakWrapper::OnNewLine()
{
    m_wrappedText += '\n';
}

void HardBreakWrapper::WrapPerCharacter(wxWindow* window, const wxString& text, int width)
{
    if (width < 0) {  // as in the library's wrapping: no width, no wrapping
        m_wrappedText += text;
        return;
    }
    const int average = window->GetCharWidth();
    const size_t count = text.length();
    int lineWidth = 0;
    // Where the current output line starts: backtracking never crosses it, so no line
    // feed is ever removed and every line keeps at least one character (no endless loop).
    size_t lineStart = m_wrappedText.length();

    for (size_t i = 0; i < count; ++i) {
        const wxUniChar c = text[i];
        m_wrappedText += c;
        if (c == '\n') {
            lineWidth = 0;
            lineStart = m_wrappedText.length();
            continue;
        }
        if (c == '\r')
            continue;  // takes no room on the line
        lineWidth += window->GetTextExtent(wxString(c)).GetWidth();
        if (lineWidth + average < width)
            continue;

        // The line is full.
        const bool nextIsPunctuation = i + 1 < count && IsClosingPunctuation(text[i + 1]);
        bool lineBreak = true;
        if (!c.IsAscii()) {
            if (nextIsPunctuation) {
                if (m_wrappedText.length() - 1 == lineStart) {
                    lineBreak = false;  // c is alone: the punctuation joins it, then ends the line
                } else {
                    // Carry c over so that the punctuation does not start the next line alone.
                    m_wrappedText.RemoveLast();
                    --i;
                }
            }
        } else {
            // Move the word that crosses the width to the next line when something before
            // it on this line (a blank or a non-ASCII character) gives a break point.
            size_t keep = m_wrappedText.length();
            while (keep > lineStart && IsAsciiWordChar(m_wrappedText[keep - 1]))
                --keep;
            const size_t moved = m_wrappedText.length() - keep;
            if (keep > lineStart && moved > 0) {
                m_wrappedText.Truncate(keep);
                i -= moved;
            } else if (nextIsPunctuation) {
                lineBreak = false;  // the punctuation ends this line
            }
            // Otherwise the line ends at c: c is a blank, or the word fills the line from
            // its start and is broken where it crosses the width.
        }
        // The end of the text or its own line feed ends the line anyway: adding one
        // would leave a trailing or an empty line.
        if (EndsLineAt(text, i + 1))
            lineBreak = false;
        if (!lineBreak)
            continue;
        m_wrappedText += '\n';
        lineWidth = 0;
        lineStart = m_wrappedText.length();
    }
}
