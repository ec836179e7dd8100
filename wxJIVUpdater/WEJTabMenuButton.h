#pragma once
// One icon tab of the main window's tab bar: a plain window holding a borderless bitmap
// button whose id is the tab id. The tab name picks its four images from the images
// folder: "i_<name>.png", "i_<name>_selected.png", "i_<name>_updates.png" and
// "i_<name>_updates_selected.png" (the last two while the tab has updates). A missing
// image leaves that look empty. Clicks reach the owner as wxEVT_BUTTON with the tab id.
// Tab reaches the inner button like any other button; screen readers hear the tool tip
// as its name. User-interface thread only.
#include <wx/bitmap.h>
#include <wx/bmpbuttn.h>
#include <wx/window.h>

class WEJTabMenuButton : public wxWindow {
public:
    WEJTabMenuButton(wxWindow* parent, int tabId, const wxString& tabName, const wxSize& size);
    ~WEJTabMenuButton() override;

    // Forwarded to the inner button.
    void SetLabel(const wxString& label) override;
    // The focus goes to the inner button, never to this holder.
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusRecursively() const override { return m_button && m_button->IsFocusable(); }
    bool AcceptsFocusFromKeyboard() const override { return AcceptsFocusRecursively(); }
    void SetFocus() override;
    // On this window and on the inner button; the inner button's result.
    bool SetBackgroundColour(const wxColour& colour) override;

    void SetUnselected();
    void SetSelected();
    // Shows the updates images (or not) in the current selection state.
    void SetHasUpdates(bool hasUpdates);
    // The tool tip of the inner button.
    using wxWindow::SetToolTip;
    void SetToolTip(const wxString& text);

    bool IsSelected() const { return m_selected; }
    bool HasUpdates() const { return m_hasUpdates; }
    // How often the look was set (an image put on the button and a repaint each): what a
    // caller that restyles the tab once per product would multiply.
    size_t LooksShown() const { return m_looksShown; }
    wxBitmapButton* GetButton() const { return m_button; }

private:
    // The image and background of the (selected, has updates) look.
    void ShowCurrentLook();

    wxBitmapButton* m_button = nullptr;
    wxBitmap m_normalImage;
    wxBitmap m_selectedImage;
    wxString m_tabName;
    wxBitmap m_updatesImage;  // both read when first shown
    wxBitmap m_selectedUpdatesImage;
    bool m_updatesImagesLoaded = false;
    bool m_selected = false;
    bool m_hasUpdates = false;
    size_t m_looksShown = 0;
};
