// The links of a product's description: on the baseline of the text beside them, in the
// theme's link colour, and a click on any of them (the heading's generic control too) is
// reported with its label and opened in the browser.
#include "RowFixture.h"

#include <cstdlib>

#include <wx/hyperlink.h>
#include <wx/settings.h>

#include "DesktopStandIns.h"
#include "ProductAdditionalInfoPanel.h"
#include "platform/Journal.h"

namespace {

using rowtest::RowFixture;
using zarnu::test::RunEventLoopUntil;

// "WEB_LINK", one separator, the address, "UI_LINK", one separator, the label, "UI_LINK_END".
wxString Link(const wxString& address, const wxString& label)
{
    return "WEB_LINK:" + address + "UI_LINK:" + label + "UI_LINK_END";
}

Product LinkedProduct()
{
    Product p = rowtest::UpToDateProduct("");
    p.SetInfoHeading(wxS("Print from anywhere"));
    p.SetInfoHeadingLink("Take " + Link("https://zarnu.example/tour", "the tour") + " now");
    p.AddInfoShortDescriptionLink("Read " + Link("https://zarnu.example/notes", "the notes") + " today");
    return p;
}

// The description's links: the heading's generic control and the platform's controls.
struct Links {
    wxGenericHyperlinkCtrl* heading = nullptr;
    std::vector<wxHyperlinkCtrl*> platform;
};

Links FindLinks(wxWindow* panel)
{
    Links links;
    for (wxWindow* child : panel->GetChildren()) {
        if (auto* native = dynamic_cast<wxHyperlinkCtrl*>(child))
            links.platform.push_back(native);
        else if (auto* generic = dynamic_cast<wxGenericHyperlinkCtrl*>(child))
            links.heading = generic;
    }
    return links;
}

// The static text that stands right before the window in its sizer line.
wxWindow* TextBefore(wxWindow* window)
{
    const wxWindowList& siblings = window->GetParent()->GetChildren();
    wxWindow* before = nullptr;
    for (wxWindow* sibling : siblings) {
        if (sibling == window)
            return before;
        if (dynamic_cast<wxStaticText*>(sibling))
            before = sibling;
    }
    return nullptr;
}

int MiddleY(wxWindow* window)
{
    const wxRect r = window->GetRect();
    return r.y + r.height / 2;
}

class ProductRowLinksTest : public RowFixture {};

TEST_F(ProductRowLinksTest, LinksSitOnTheTextsBaselineInTheThemesColour)
{
    JIVListRowPanel* row = AddRow(LinkedProduct());
    row->ExpandAdditionalInfo();
    Settle();
    const Links links = FindLinks(row->GetInfoPanel());
    ASSERT_NE(links.heading, nullptr);
    wxHyperlinkCtrl* notes = nullptr;
    for (wxHyperlinkCtrl* link : links.platform) {
        if (link->GetLabel() == "the notes")
            notes = link;
    }
    ASSERT_NE(notes, nullptr);

    const wxColour theme = wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT);
    EXPECT_EQ(links.heading->GetNormalColour(), theme);
    EXPECT_EQ(links.heading->GetHoverColour(), theme);
    EXPECT_EQ(links.heading->GetVisitedColour(), theme);

    // Same font, centred on one line: the label's baseline is the text's.
    for (wxWindow* link : {static_cast<wxWindow*>(links.heading), static_cast<wxWindow*>(notes)}) {
        SCOPED_TRACE(link->GetLabel());
        wxWindow* text = TextBefore(link);
        ASSERT_NE(text, nullptr);
        EXPECT_LE(std::abs(MiddleY(link) - MiddleY(text)), 1)
            << "link " << link->GetRect().y << "+" << link->GetRect().height << ", text " << text->GetRect().y << "+"
            << text->GetRect().height;
    }
}

TEST_F(ProductRowLinksTest, HeadingLinkClickIsReportedWithItsLabelAndOpened)
{
    JIVListRowPanel* row = AddRow(LinkedProduct());
    row->ExpandAdditionalInfo();
    Settle();
    const Links links = FindLinks(row->GetInfoPanel());
    ASSERT_NE(links.heading, nullptr);
    ASSERT_EQ(links.heading->GetLabel(), "the tour");

    wxHyperlinkEvent clicked(links.heading, links.heading->GetId(), links.heading->GetURL());
    EXPECT_TRUE(links.heading->ProcessWindowEvent(clicked));
    EXPECT_EQ(platform::ReadJournal("ruz_analytics").back(),
              "ButtonAction category=Hyperlink events=QUAS|the tour|https://zarnu.example/tour");
    EXPECT_EQ(platform::ReadJournal("open_url"), std::vector<std::string>{"https://zarnu.example/tour"});
    EXPECT_TRUE(RunEventLoopUntil([] { return !zarnu::test::BrowserOpened().empty(); }, 20000));
    EXPECT_EQ(zarnu::test::BrowserOpened(), std::vector<std::string>{"https://zarnu.example/tour"});
}

}  // namespace
