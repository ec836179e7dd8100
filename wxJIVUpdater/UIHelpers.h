#pragma once
// Small helpers that the windows of the main program share: images, the width of a
// product row's action button, separator lines and message boxes that keep the
// modal-dialog flag. User-interface thread only.
#include <cstddef>

#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/string.h>

#include "ProcessRunner.h"
#include "UIConstants.h"
#include "UIStyle.h"

class wxFont;
class wxGenericHyperlinkCtrl;
class wxWindow;

// Opens the address in the desktop's default browser (xdg-open; the BROWSER variable is
// honoured). When nothing took it, notOpened is called, at once (and false returned) or
// once xdg-open has ended; an empty one tells the user in a message box. LaunchApplication
// and OpenWebAddress use it for web addresses.
bool OpenInDesktopBrowser(const wxString& address, const WebAddressNotOpened& notOpened = {});

// The desktop theme's link colour for a generic link control in all its states (the
// library's generic control has fixed colours of its own, and turns purple once visited).
void UseThemeLinkColours(wxGenericHyperlinkCtrl* link);

// Loads <images folder>/<name> as PNG. An invalid bitmap when that fails, with no log
// record and no message box: callers test IsOk().
wxBitmap LoadImageBitmap(const wxString& name);

// Decodes an image held in the program (any type the image handlers recognise) into a
// bitmap of the screen's depth; an invalid bitmap when the bytes are not an image.
wxBitmap BitmapFromMemory(const void* bytes, size_t count);

// Width for a row action button: the widest of the translated "Install", "Upgrade" and
// "Download" in the font, plus 15; never less than 120.
int GetActionButtonWidth(wxWindow* window, const wxFont& font);
// GetActionButtonWidth of the first call, for the whole process (later arguments are
// ignored), so that all action buttons of a run have one width.
int GetCachedActionButtonWidth(wxWindow* window, const wxFont& font);

// A panel that never takes the keyboard focus itself, only its children do: backgrounds,
// headers, lines and other panels that hold no action, so that Tab passes them by.
class PlainPanel : public wxPanel {
public:
    PlainPanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL | wxBORDER_NONE,
               const wxString& name = wxS("panel"));
};

// A 1-pixel high panel in the separator colour, never a tab stop and seen by screen readers
// as a separator; the caller adds it to its sizer.
wxPanel* CreateSeparatorLine(wxWindow* parent);

// Hands the library's layout of the container's children, and of theirs in turn, to the
// toolkit where it has not taken it: GTK allocates the children of one of our containers only
// when the container's own allocation changes or is queued, and the queue is lost in a window
// brought back over a warning. Children shown and placed there since (the list's rows) then
// stay mapped at the toolkit's never-allocated 1x1, not drawn and not showing to a screen
// reader; children whose text changed while the window was away (a row's name, its "Up to
// Date") keep their old width, the text cut; a child shown meanwhile (the account tab) is
// left off the screen although the keyboard reaches it. Cheap when every shown child already
// has the size the library gave it.
void AllocateChildrenAsPlaced(wxWindow* container);

// wxMessageBox with the modal-dialog flag set while the box is open.
int ShowMessageBoxModal(const wxString& message, const wxString& caption, long style, wxWindow* parent);
