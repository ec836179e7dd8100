/*
 * Cuts an outside text to maxLength characters, ending a cut text with an ellipsis.
 */
#include "OutsideText.h"

wxString BoundOutsideText(const wxString& text, size_t maxLength)
{
    if (text.length() <= maxLength)
        return text;
    if (maxLength == 0)
        return wxString();
    return text.Left(maxLength - 1) + wxUniChar(0x2026);
}
