#pragma once
// The description that opens under a product row: a green heading, paragraphs with the
// product's additional info filled in, bulleted highlights and lines with embedded links
// (some with coloured or bold words), in the order in which the release service sent
// them, and a "Learn more" link to the product's help address. Built once with the row,
// then only shown and hidden.
//
// Every link control has the id ID_ROW_INFO_LINK and the window name "hyperlink"; its
// wxEVT_HYPERLINK travels up to the row, which opens the address and reports the click.
// A click that nobody above the panel handles is opened here (in the desktop's browser
// and recorded in the platform journal as "open_url"), never by the control itself. User-interface thread only.
#include <map>
#include <vector>

#include <wx/arrstr.h>
#include <wx/panel.h>

class wxBoxSizer;
class wxFont;
class wxHyperlinkEvent;

class ProductAdditionalInfoPanel : public wxPanel {
public:
    // The texts as the Product holds them (GetInfoHeading, GetInfoShortDescriptions, ...,
    // GetInfoItemOrder); helpUrl may be empty; additionalInfo fills the placeholders
    // ("MODEL": the supported server models). Only copies are kept while the panel is built.
    ProductAdditionalInfoPanel(wxWindow* parent, const wxString& heading, const wxArrayString& shortDescriptions,
                               const wxArrayString& highlights, const wxString& headingLink,
                               const wxArrayString& shortDescriptionLinks, const wxArrayString& highlightLinks,
                               const std::vector<int>& infoItemOrder, const wxString& helpUrl,
                               const std::map<wxString, wxString>& additionalInfo);
    ~ProductAdditionalInfoPanel() override;

    // Builds the child controls and the panel's sizer; called once by the constructor.
    void CreateUI(const wxString& heading, const wxArrayString& shortDescriptions, const wxArrayString& highlights,
                  const wxString& headingLink, const wxArrayString& shortDescriptionLinks,
                  const wxArrayString& highlightLinks, const std::vector<int>& infoItemOrder, const wxString& helpUrl,
                  const std::map<wxString, wxString>& additionalInfo);

    // One line of static texts on panel for a text with style blocks (ParseStyledText):
    // the default pieces in font and the secondary text colour, styled pieces in their
    // colour or bold font. The caller places the returned horizontal sizer.
    wxBoxSizer* CreateStyledLine(wxWindow* panel, const wxString& text, const wxFont& font, bool merge);

private:
    void AddHeadingText(wxBoxSizer* column, const wxString& text);
    void AddHeadingLinkLine(wxBoxSizer* column, const wxString& entry);
    void AddShortDescriptionLinkLine(wxBoxSizer* column, const wxString& entry, bool lastOfList);
    void AddHighlightLinkLine(wxBoxSizer* column, const wxString& entry);

    void OnLinkClicked(wxHyperlinkEvent& event);
};
