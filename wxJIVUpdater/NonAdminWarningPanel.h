#pragma once
// The pale strip that tells a user without administrator rights that installing,
// updating and removing software needs them: a warning icon and one sentence.
//
// The sentence is wrapped once, at construction, to the parent's width less 64 pixels
// (a parent narrower than 65 pixels, or not sized yet, gets it on one line), so build
// the strip when its parent has its final width. The caller places and shows it.
//
// User-interface thread only.
#include <wx/panel.h>

class NonAdminWarningPanel : public wxPanel {
public:
    explicit NonAdminWarningPanel(wxWindow* parent);
};
