// The product description panel as a real window in a row-like parent: the order of its
// items, their texts, fonts, colours and placements, the link markup (NEW_LINE, several
// links, style blocks, malformed markup) and what a link click does.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "DialogTestSupport.h"
#include "Product.h"
#include "ProductAdditionalInfoPanel.h"
#include "TestRoot.h"
#include "UIStyle.h"
#include "WEJIds.h"
#include "WindowTestSupport.h"
#include "platform/Journal.h"

using dialogs_test::ExpectFont;

namespace {

// The prefix the panel puts in front of every highlight label.
const wxString kBullet = wxString(wxUniChar(0x2022)) + " ";

// Converts each literal from UTF-8 and keeps the given order.
wxArrayString Strings(std::initializer_list<const char*> texts)
{
    wxArrayString list;
    for (const char* text : texts)
        list.Add(wxString::FromUTF8(text));
    return list;
}

// The constructor's arguments in the order Build passes them. Each entry of order names an item
// kind, and that kind takes the next entry of its own list.
struct Inputs {
    wxString heading;
    wxArrayString shortDescriptions;
    wxArrayString highlights;
    wxString headingLink;
    wxArrayString shortDescriptionLinks;
    wxArrayString highlightLinks;
    std::vector<int> order;
    wxString helpUrl;
    std::map<wxString, wxString> info;
};

// One child control of the panel, in creation (and layout) order.
struct Shown {
    // wxHyperlinkCtrl is tried first, so only a link control that is not one is reported as
    // GenericLink.
    enum Kind { Text, Link, GenericLink, Other } kind;
    wxString label;
    wxString url;
    wxWindow* window;
};

// Reads only the panel's direct children, in child order. Controls inside nested sizers are still
// children of the panel, so they are listed too.
std::vector<Shown> ChildrenOf(wxWindow* panel)
{
    std::vector<Shown> shown;
    for (wxWindow* child : panel->GetChildren()) {
        if (auto* link = dynamic_cast<wxHyperlinkCtrl*>(child))
            shown.push_back({Shown::Link, link->GetLabel(), link->GetURL(), child});
        else if (auto* generic = dynamic_cast<wxGenericHyperlinkCtrl*>(child))
            shown.push_back({Shown::GenericLink, generic->GetLabel(), generic->GetURL(), child});
        else if (auto* text = dynamic_cast<wxStaticText*>(child))
            shown.push_back({Shown::Text, text->GetLabel(), wxString(), child});
        else
            shown.push_back({Shown::Other, child->GetLabel(), wxString(), child});
    }
    return shown;
}

std::vector<wxString> Labels(const std::vector<Shown>& shown)
{
    std::vector<wxString> labels;
    for (const Shown& item : shown)
        labels.push_back(item.label);
    return labels;
}

// A placement in the panel's main column: window, sizer or spacer with its proportion,
// flags and border.
struct Placement {
    // spacer is filled only for spacers, so windows and sizers compare with it at 0.
    enum Kind { Window, Sizer, Spacer } kind;
    int proportion;
    int flags;
    int border;
    int spacer = 0;

    // Needed by EXPECT_EQ. All five fields must match, the spacer height included.
    bool operator==(const Placement& other) const
    {
        return kind == other.kind && proportion == other.proportion && flags == other.flags && border == other.border &&
               spacer == other.spacer;
    }
};

// googletest calls this to print a Placement in a failure message; flags are printed in hex so
// they can be read as bits.
void PrintTo(const Placement& p, std::ostream* os)
{
    *os << "{" << p.kind << ", " << p.proportion << ", 0x" << std::hex << p.flags << std::dec << ", " << p.border
        << ", " << p.spacer << "}";
}

// Lists only the top-level items of the given sizer. A nested sizer has to be fetched with
// GetItem(...)->GetSizer() and passed in on its own.
std::vector<Placement> PlacementsOf(wxSizer* sizer)
{
    std::vector<Placement> placements;
    for (wxSizerItem* item : sizer->GetChildren()) {
        Placement p{item->IsWindow()  ? Placement::Window
                    : item->IsSizer() ? Placement::Sizer
                                      : Placement::Spacer,
                    item->GetProportion(), item->GetFlag(), item->GetBorder()};
        // The height the spacer asks for, e.g. 10 for the trailing gap in the first test.
        if (item->IsSpacer())
            p.spacer = item->GetMinSize().y;
        placements.push_back(p);
    }
    return placements;
}

// The product row: the description's parent, which opens links and reports the clicks.
class RowPanel : public wxPanel {
public:
    // Takes the row's background colour, which the first test expects the panel to share.
    explicit RowPanel(wxWindow* parent) : wxPanel(parent, wxID_ANY) { SetBackgroundColour(kColourRowBackground); }
    // Called only by tests that want the row to take the clicks. Without it, clicks stay
    // unhandled, as in the last test.
    void HandleLinks()
    {
        // The handler does not call Skip, so a click recorded here counts as handled and goes no
        // further.
        Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent& event) {
            clicks.push_back({event.GetId(), event.GetURL(), event.GetEventObject()});
        });
    }
    struct Click {
        int id;
        wxString url;
        wxObject* source;
    };
    std::vector<Click> clicks;
};

class ProductAdditionalInfoPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The frame is big enough that a 720-pixel-wide panel fits inside it.
        m_frame = new wxFrame(nullptr, wxID_ANY, "row", wxPoint(20, 20), wxSize(760, 700));
        m_row = new RowPanel(m_frame);
        // Positions are read on the screen: the window manager's frame (which moves the
        // window by its borders) must be in place before any is read.
        ASSERT_TRUE(zarnu::test::ShowAndSettle(m_frame));
    }
    void TearDown() override { m_frame->Destroy(); }

    // Destroys any earlier panel first, so the row never holds two panels and ChildrenOf sees only
    // the new one.
    ProductAdditionalInfoPanel* Build(const Inputs& in)
    {
        if (m_panel)
            m_panel->Destroy();
        m_panel =
            new ProductAdditionalInfoPanel(m_row, in.heading, in.shortDescriptions, in.highlights, in.headingLink,
                                           in.shortDescriptionLinks, in.highlightLinks, in.order, in.helpUrl, in.info);
        // Laid out at a fixed size of its own, so that the window manager's later resizing
        // of the frame cannot squeeze it while a test reads positions.
        m_panel->SetSize(wxSize(720, m_panel->GetBestSize().y));
        // Places the children at once; WaitUntilSettled then lets the toolkit finish moving them.
        m_panel->Layout();
        // The toolkit moves the controls to their places in a later pass of its own.
        EXPECT_TRUE(zarnu::test::WaitUntilSettled(m_frame)) << "the description panel never came to rest";
        return m_panel;
    }

    // Position relative to the description panel.
    wxPoint At(wxWindow* window) const { return window->GetScreenPosition() - m_panel->GetScreenPosition(); }

    wxFrame* m_frame = nullptr;
    RowPanel* m_row = nullptr;
    ProductAdditionalInfoPanel* m_panel = nullptr;
};

}  // namespace

// Each heading item in order makes one label, while kinds the panel does not know make nothing.
TEST_F(ProductAdditionalInfoPanelTest, HeadingShowsOncePerHeadingItemAndNotWhenEmpty)
{
    Inputs in;
    in.heading = "Zarnu Tessaline";
    // 9 and -1 are kinds the panel does not handle.
    in.order = {INFO_ITEM_HEADING, 9, -1, INFO_ITEM_HEADING};  // unknown kinds do nothing
    ProductAdditionalInfoPanel* panel = Build(in);
    EXPECT_EQ(panel->GetName(), "panel");
    EXPECT_EQ(panel->GetBackgroundColour(), kColourRowBackground.ToColour());
    // The panel asks for at least 570 pixels of width, whatever it holds.
    EXPECT_EQ(panel->GetMinSize().x, 570);
    EXPECT_TRUE(panel->GetWindowStyleFlag() & wxTAB_TRAVERSAL);

    const std::vector<Shown> shown = ChildrenOf(panel);
    ASSERT_EQ(Labels(shown), (std::vector<wxString>{"Zarnu Tessaline", "Zarnu Tessaline"}));
    for (const Shown& item : shown) {
        ASSERT_EQ(item.kind, Shown::Text);
        ExpectFont(item.window->GetFont(), kFont14);
        EXPECT_EQ(item.window->GetForegroundColour(), kColourGreen.ToColour());
        EXPECT_EQ(item.window->GetMinSize().x, 540);
        EXPECT_EQ(At(item.window).x, 10);
    }
    const int flags = wxEXPAND | wxLEFT | wxRIGHT | wxTOP;
    // One window per heading, then a 10-pixel spacer where a help address would put its link.
    EXPECT_EQ(PlacementsOf(panel->GetSizer()),
              (std::vector<Placement>{{Placement::Window, 0, flags, 10},
                                      {Placement::Window, 0, flags, 10},
                                      {Placement::Spacer, 0, 0, 0, 10}}));  // no help address

    // With an empty heading, even the two heading items make no control at all.
    in.heading.clear();
    EXPECT_TRUE(ChildrenOf(Build(in)).empty());
}

// The first entry has a placeholder that must be filled from info; the third entry is empty.
TEST_F(ProductAdditionalInfoPanelTest, ShortDescriptionsFillPlaceholdersOrDropTheParagraph)
{
    Inputs in;
    // The fourth entry is never shown, because the empty third entry stops the items after it.
    in.shortDescriptions = Strings({"Works with your %REPLACE%MODEL%REPLACE_END% servers.", "Second paragraph.", "",
                                    "Never shown: the empty entry before it is not consumed."});
    in.order = {INFO_ITEM_SHORT_DESCRIPTION, INFO_ITEM_SHORT_DESCRIPTION, INFO_ITEM_SHORT_DESCRIPTION,
                INFO_ITEM_SHORT_DESCRIPTION};
    // The key between the placeholder markers is looked up here, and the value replaces the whole
    // marker.
    in.info = {{"MODEL", "Zarnu YKUL, Zarnu Cutsheet"}};
    std::vector<Shown> shown = ChildrenOf(Build(in));
    EXPECT_EQ(Labels(shown),
              (std::vector<wxString>{"Works with your Zarnu YKUL, Zarnu Cutsheet servers.", "Second paragraph."}));
    for (const Shown& item : shown) {
        ExpectFont(item.window->GetFont(), kFont18);
        EXPECT_EQ(item.window->GetForegroundColour(), kColourSecondaryText.ToColour());
        // The sizer's 5-pixel border on every side puts the text 5 pixels in from the panel's
        // edge.
        EXPECT_EQ(At(item.window).x, 5);
    }
    EXPECT_EQ(PlacementsOf(m_panel->GetSizer())[0], (Placement{Placement::Window, 0, wxEXPAND | wxALL, 5}));

    // Without the model list the first paragraph goes and the next one still shows.
    in.info.clear();
    // With no value for the key, the first paragraph is dropped, and the next item still takes the
    // second entry.
    EXPECT_EQ(Labels(ChildrenOf(Build(in))), (std::vector<wxString>{"Second paragraph."}));
}

// The same long text as a paragraph and as a highlight, to compare their wrap widths.
TEST_F(ProductAdditionalInfoPanelTest, LongParagraphsAndHighlightsWrapToTheirWidths)
{
    const char* long_text = "Zarnu Tessaline brings the print queue, the job ticket and the colour workflow of "
                            "every connected server into one window, so that operators can move jobs between "
                            "devices without leaving their desk.";
    Inputs in;
    in.shortDescriptions = Strings({long_text});
    in.highlights = Strings({long_text});
    in.order = {INFO_ITEM_SHORT_DESCRIPTION, INFO_ITEM_HIGHLIGHT};
    const std::vector<Shown> shown = ChildrenOf(Build(in));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(dialogs_test::Unwrapped(shown[0].label), long_text);
    EXPECT_EQ(dialogs_test::Unwrapped(shown[1].label), kBullet + long_text);
    // Paragraphs wrap at 540 pixels and highlights at 510, the second narrower because of the
    // bullet's indent.
    const int limits[] = {540, 510};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(shown[i].label.Contains("\n"));
        // Every wrapped line, measured in the control's own font, must fit its limit.
        for (const wxString& line : wxSplit(shown[i].label, '\n', '\0'))
            EXPECT_LE(shown[i].window->GetTextExtent(line).x, limits[i]);
    }
}

// As with paragraphs, an empty highlight entry stops all the entries after it.
TEST_F(ProductAdditionalInfoPanelTest, HighlightsAreBulletedAndIndented)
{
    Inputs in;
    in.highlights = Strings({"Faster job submission", "", "Hidden behind the empty entry"});
    in.order = {INFO_ITEM_HIGHLIGHT, INFO_ITEM_HIGHLIGHT, INFO_ITEM_HIGHLIGHT};
    const std::vector<Shown> shown = ChildrenOf(Build(in));
    ASSERT_EQ(Labels(shown), (std::vector<wxString>{kBullet + "Faster job submission"}));
    ExpectFont(shown[0].window->GetFont(), kFont24);
    EXPECT_EQ(shown[0].window->GetForegroundColour(), kColourSecondaryText.ToColour());
    // 10 from the outer sizer's border plus 27 from the inner sizer's left border.
    EXPECT_EQ(At(shown[0].window).x, 10 + 27);
    const std::vector<Placement> column = PlacementsOf(m_panel->GetSizer());
    EXPECT_EQ(column[0], (Placement{Placement::Sizer, 0, wxLEFT | wxRIGHT, 10}));
    // The first item of the nested sizer is the bullet text, with a 27-pixel left border.
    EXPECT_EQ(PlacementsOf(m_panel->GetSizer()->GetItem(size_t(0))->GetSizer())[0],
              (Placement{Placement::Window, 0, wxLEFT, 27}));
}

// In a heading link, style blocks are left as text and the link is a generic control.
TEST_F(ProductAdditionalInfoPanelTest, HeadingLinkUsesGenericLinksAndNoStyleBlocks)
{
    Inputs in;
    // Markup form: text, WEB_LINK and a URL, UI_LINK and a label, UI_LINK_END, then more text.
    in.headingLink =
        "Visit WEB_LINK https://zarnu.example/tessalineUI_LINK our siteUI_LINK_END for {Color=red,value=x}";
    in.order = {INFO_ITEM_HEADING_LINK};
    std::vector<Shown> shown = ChildrenOf(Build(in));
    // Lead text, link and trailing text make three controls.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].kind, Shown::Text);
    EXPECT_EQ(shown[0].label, "Visit ");
    ExpectFont(shown[0].window->GetFont(), kFont18);
    EXPECT_EQ(shown[0].window->GetForegroundColour(), kColourSecondaryText.ToColour());
    EXPECT_EQ(shown[1].kind, Shown::GenericLink);
    EXPECT_EQ(shown[1].label, "our site");
    EXPECT_EQ(shown[1].url, "https://zarnu.example/tessaline");
    EXPECT_EQ(shown[1].window->GetId(), ID_ROW_INFO_LINK);
    EXPECT_EQ(shown[1].window->GetName(), "hyperlink");
    EXPECT_TRUE(shown[1].window->GetWindowStyleFlag() & wxHL_ALIGN_LEFT);
    ExpectFont(shown[1].window->GetFont(), kFont18, true);
    EXPECT_EQ(shown[2].label, " for {Color=red,value=x}");
    EXPECT_EQ(PlacementsOf(m_panel->GetSizer())[0],
              (Placement{Placement::Sizer, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10}));
    // The link follows the lead text with a 2-pixel gap.
    EXPECT_EQ(At(shown[1].window).x, At(shown[0].window).x + shown[0].window->GetSize().x + 2);

    // Without a link it is a second heading.
    in.headingLink = "New in this version";
    // Without WEB_LINK, the text gets the heading's font and colour.
    shown = ChildrenOf(Build(in));
    ASSERT_EQ(Labels(shown), (std::vector<wxString>{"New in this version"}));
    ExpectFont(shown[0].window->GetFont(), kFont14);
    EXPECT_EQ(shown[0].window->GetForegroundColour(), kColourGreen.ToColour());
}

// The first entry has no link and keeps its braces; the second uses both kinds of style block.
TEST_F(ProductAdditionalInfoPanelTest, ShortDescriptionLinksWithStyleBlocks)
{
    Inputs in;
    in.shortDescriptionLinks =
        Strings({"Plain {Color=red,value=kept} as written",
                 "Get WEB_LINK https://zarnu.example/appUI_LINK the appUI_LINK_END {Color=#29b53e,value=free} "
                 "{Font=smallbold,value=today}"});
    // The third item finds no entry and adds nothing.
    in.order = {INFO_ITEM_SHORT_DESCRIPTION_LINK, INFO_ITEM_SHORT_DESCRIPTION_LINK, INFO_ITEM_SHORT_DESCRIPTION_LINK};
    const std::vector<Shown> shown = ChildrenOf(Build(in));
    dialogs_test::MaybeSaveScreenshot(m_frame, "description-short-links");
    // Separate controls: the lead, the link label, a space, the coloured word, a space and the
    // font-styled word.
    ASSERT_EQ(Labels(shown), (std::vector<wxString>{"Plain {Color=red,value=kept} as written", "Get ", "the app", " ",
                                                    "free", " ", "today"}));
    // An entry without a link is shown as it stands, braces included.
    EXPECT_EQ(shown[0].window->GetMinSize().x, 540);
    EXPECT_EQ(shown[0].window->GetForegroundColour(), kColourSecondaryText.ToColour());
    EXPECT_EQ(shown[2].kind, Shown::Link);  // the platform's link control
    EXPECT_EQ(shown[2].url, "https://zarnu.example/app");
    EXPECT_EQ(shown[2].window->GetId(), ID_ROW_INFO_LINK);
    ExpectFont(shown[2].window->GetFont(), kFont18, true);
    // {Color=#29b53e,value=free} shows "free" in that colour, in the normal font.
    EXPECT_EQ(shown[4].window->GetForegroundColour(), wxColour("#29b53e"));
    ExpectFont(shown[4].window->GetFont(), kFont18);
    EXPECT_EQ(shown[6].window->GetForegroundColour(), kColourSecondaryText.ToColour());
    // A Font block changes the font and keeps the default colour.
    ExpectFont(shown[6].window->GetFont(), kFont17);
    // The line is indented 5 pixels; the last entry of the list is followed by 5 more.
    EXPECT_EQ(At(shown[1].window).x, 5);
    // The linkless entry sits at 10, the link line as a sizer at 5; then come a 5-pixel gap after
    // the list and a 10-pixel end gap, since there is no help address.
    EXPECT_EQ(PlacementsOf(m_panel->GetSizer()), (std::vector<Placement>{{Placement::Window, 0, wxEXPAND | wxALL, 10},
                                                                         {Placement::Sizer, 0, wxEXPAND | wxLEFT, 5},
                                                                         {Placement::Spacer, 0, 0, 0, 5},
                                                                         {Placement::Spacer, 0, 0, 0, 10}}));
}

// Five entries, covering NEW_LINE, an inline link, an entry that opens with a link, a style block
// before NEW_LINE, and no link.
TEST_F(ProductAdditionalInfoPanelTest, HighlightLinksOnOwnLinesWithNewLineElseInOneRow)
{
    Inputs in;
    in.highlightLinks =
        Strings({"Supported servers: NEW_LINEWEB_LINK https://zarnu.example/ykulUI_LINK Zarnu YKULUI_LINK_END and "
                 "WEB_LINK https://zarnu.example/cutUI_LINK Zarnu CutsheetUI_LINK_END",
                 "Supported servers: WEB_LINK https://zarnu.example/ykulUI_LINK Zarnu YKULUI_LINK_END",
                 "WEB_LINK https://zarnu.example/docsUI_LINK DocumentationUI_LINK_END",
                 "Now {Color=red,value=cheaper} NEW_LINEWEB_LINK https://zarnu.example/priceUI_LINK PricesUI_LINK_END",
                 "No link in this one"});
    // Six items for five entries: the last item finds none and adds nothing.
    in.order = std::vector<int>(6, INFO_ITEM_HIGHLIGHT_LINK);  // the sixth finds no entry
    const std::vector<Shown> shown = ChildrenOf(Build(in));
    dialogs_test::MaybeSaveScreenshot(m_frame, "description-highlight-links");
    // The bullet joins the lead text into one label. An entry that opens with a link gets a lone
    // bullet label.
    ASSERT_EQ(Labels(shown),
              (std::vector<wxString>{kBullet + "Supported servers: ", "Zarnu YKUL", " and", "Zarnu Cutsheet",
                                     kBullet + "Supported servers: ", "Zarnu YKUL", kBullet, "Documentation",
                                     kBullet + "Now cheaper", " ", "Prices", kBullet + "No link in this one"}));
    // The third argument is true only for the platform link controls.
    for (const Shown& item : shown)
        ExpectFont(item.window->GetFont(), kFont24, item.kind == Shown::Link);

    // NEW_LINE: lead, then each link and its text indented 41 pixels, one below the other.
    EXPECT_EQ(At(shown[0].window).x, 10 + 27);
    // With NEW_LINE, everything after the lead is indented 41 pixels instead of 27.
    EXPECT_EQ(At(shown[1].window).x, 10 + 41);
    EXPECT_EQ(At(shown[2].window).x, 10 + 41);
    EXPECT_EQ(At(shown[3].window).x, 10 + 41);
    EXPECT_GT(At(shown[1].window).y, At(shown[0].window).y);
    EXPECT_GT(At(shown[3].window).y, At(shown[2].window).y);
    EXPECT_EQ(shown[3].url, "https://zarnu.example/cut");

    // Without it: bullet, lead and link share one row.
    EXPECT_EQ(At(shown[5].window).x, At(shown[4].window).x + shown[4].window->GetSize().x);
    // The link starts where the lead ends, with no gap, and its top is above the lead's bottom, so
    // the two share a row.
    EXPECT_LT(At(shown[5].window).y, At(shown[4].window).y + shown[4].window->GetSize().y);

    // A lone bullet ahead of a link that opens the entry.
    EXPECT_EQ(At(shown[6].window).x, 10 + 27);
    // The link after the lone bullet is the platform control.
    EXPECT_EQ(shown[7].kind, Shown::Link);

    // Merged lead: the bullet and the lead stand in front of the styled word, in its colour.
    EXPECT_EQ(shown[8].window->GetForegroundColour(), *wxRED);

    // No link: bulleted text indented 30 pixels, at least 510 wide.
    EXPECT_EQ(At(shown[11].window).x, 10 + 30);
    // Plain highlight text asks for at least 510 pixels, matching the highlight wrap limit.
    EXPECT_EQ(shown[11].window->GetMinSize().x, 510);
}

// Every broken form keeps all its text, and only complete links become link controls.
TEST_F(ProductAdditionalInfoPanelTest, MalformedLinkMarkupShowsAllItsText)
{
    Inputs in;
    // WEB_LINK with nothing after the URL: the whole heading link is shown as one plain text.
    in.headingLink = "Broken WEB_LINK https://zarnu.example/nothing-follows";
    in.shortDescriptionLinks = Strings({"See WEB_LINK https://zarnu.example/aUI_LINK no end",
                                        "Ok WEB_LINK https://zarnu.example/bUI_LINK BUI_LINK_END then WEB_LINK cut"});
    // Markers with nothing between them, a trailing WEB_LINK, and two links with no text between
    // them.
    in.highlightLinks = Strings({"WEB_LINKUI_LINK_END", "x WEB_LINK",
                                 "WEB_LINK aUI_LINK AUI_LINK_ENDWEB_LINK "
                                 "bUI_LINK BUI_LINK_END"});
    in.order = {INFO_ITEM_HEADING_LINK,   INFO_ITEM_SHORT_DESCRIPTION_LINK, INFO_ITEM_SHORT_DESCRIPTION_LINK,
                INFO_ITEM_HIGHLIGHT_LINK, INFO_ITEM_HIGHLIGHT_LINK,         INFO_ITEM_HIGHLIGHT_LINK};
    const std::vector<Shown> shown = ChildrenOf(Build(in));
    EXPECT_EQ(Labels(shown), (std::vector<wxString>{"Broken WEB_LINK https://zarnu.example/nothing-follows",
                                                    "See WEB_LINK https://zarnu.example/aUI_LINK no end", "Ok ", "B",
                                                    " then WEB_LINK cut", kBullet + "WEB_LINKUI_LINK_END",
                                                    kBullet + "x WEB_LINK", kBullet, "A", "B"}));
    int links = 0;
    for (const Shown& item : shown)
        links += item.kind == Shown::Link || item.kind == Shown::GenericLink;
    // The three links are B in the second description entry and A and B in the last highlight
    // entry.
    EXPECT_EQ(links, 3);
}

// A help address adds the "Learn more" link as the panel's last control.
TEST_F(ProductAdditionalInfoPanelTest, LearnMoreLinkEndsThePanel)
{
    Inputs in;
    in.heading = "Zarnu Tessaline";
    in.shortDescriptions = Strings({"One window for the print queues of your %REPLACE%MODEL%REPLACE_END% servers."});
    in.highlights = Strings({"Move jobs between devices", "Colour workflow presets"});
    in.highlightLinks = Strings({"Release notes: NEW_LINEWEB_LINK https://zarnu.example/notesUI_LINK Version "
                                 "7.3UI_LINK_END"});
    // Heading, paragraph, two highlights, and a NEW_LINE link entry that gives a lead and a link:
    // 6 controls before "Learn more".
    in.order = {INFO_ITEM_HEADING, INFO_ITEM_SHORT_DESCRIPTION, INFO_ITEM_HIGHLIGHT, INFO_ITEM_HIGHLIGHT,
                INFO_ITEM_HIGHLIGHT_LINK};
    in.info = {{"MODEL", "Zarnu YKUL, Zarnu Cutsheet"}};
    in.helpUrl = "https://help.zarnu.example/tessaline";
    const std::vector<Shown> shown = ChildrenOf(Build(in));
    dialogs_test::MaybeSaveScreenshot(m_frame, "description-full");
    ASSERT_EQ(shown.size(), 7u);
    const Shown& learnMore = shown.back();
    EXPECT_EQ(learnMore.kind, Shown::Link);
    EXPECT_EQ(learnMore.label, "Learn more");
    EXPECT_EQ(learnMore.url, "https://help.zarnu.example/tessaline");
    EXPECT_EQ(learnMore.window->GetId(), ID_ROW_INFO_LINK);
    EXPECT_EQ(learnMore.window->GetName(), "hyperlink");
    EXPECT_TRUE(learnMore.window->GetWindowStyleFlag() & wxHL_ALIGN_RIGHT);
    // Its proportion of 1 makes it take the spare height, and the right-alignment flag keeps its
    // label on the right.
    EXPECT_EQ(PlacementsOf(m_panel->GetSizer()).back(),
              (Placement{Placement::Window, 1, wxEXPAND | wxBOTTOM | wxRIGHT, 10}));
}

TEST_F(ProductAdditionalInfoPanelTest, LinkClicksReachTheRowWhichOpensThem)
{
    // The row now takes every link click that reaches it.
    m_row->HandleLinks();
    Inputs in;
    in.headingLink = "WEB_LINK https://zarnu.example/headUI_LINK HeadUI_LINK_END";
    // One heading link, two links in one highlight, and "Learn more": four link controls.
    in.highlightLinks = Strings({"Two: WEB_LINK https://zarnu.example/oneUI_LINK OneUI_LINK_END WEB_LINK "
                                 "https://zarnu.example/twoUI_LINK TwoUI_LINK_END"});
    in.order = {INFO_ITEM_HEADING_LINK, INFO_ITEM_HIGHLIGHT_LINK};
    in.helpUrl = "https://help.zarnu.example/";
    const std::vector<Shown> shown = ChildrenOf(Build(in));
    std::vector<wxString> expected;
    for (const Shown& item : shown) {
        if (item.kind == Shown::Link || item.kind == Shown::GenericLink) {
            // SendEvent sends wxEVT_HYPERLINK up the parent chain, so the row receives it after
            // the panel.
            static_cast<wxHyperlinkCtrlBase*>(item.window)->SendEvent();  // what a click on the control does
            expected.push_back(item.url);
        }
    }
    // Expects one URL per link control, in child order.
    ASSERT_EQ(expected.size(), 4u);
    ASSERT_EQ(m_row->clicks.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Every link shares one id, so the row tells them apart by URL or source.
        EXPECT_EQ(m_row->clicks[i].id, ID_ROW_INFO_LINK);
        EXPECT_EQ(m_row->clicks[i].url, expected[i]);
    }
    // The source is the control itself, here the heading's generic link.
    EXPECT_EQ(m_row->clicks[0].source, shown[0].window);
    // The row opened them; the panel and the controls open nothing themselves.
    EXPECT_TRUE(platform::ReadJournal("open_url").empty());

    // A real press and release on the heading's generic link.
    dialogs_test::ClickWithMouse(shown[0].window);
    // The real mouse click adds exactly one more event, carrying the heading URL.
    ASSERT_EQ(m_row->clicks.size(), 5u);
    EXPECT_EQ(m_row->clicks[4].url, "https://zarnu.example/head");
}

// No handler on the row, so the clicks stay unhandled.
TEST_F(ProductAdditionalInfoPanelTest, UnhandledLinkClickIsOpenedOnceThroughTheJournal)
{
    Inputs in;
    // The URL holds a query string with '&', to show it is passed on unchanged.
    in.shortDescriptionLinks = Strings({"See WEB_LINK https://zarnu.example/a?b=1&c=2UI_LINK hereUI_LINK_END."});
    in.order = {INFO_ITEM_SHORT_DESCRIPTION_LINK};
    in.helpUrl = "https://help.zarnu.example/";
    const std::vector<Shown> shown = ChildrenOf(Build(in));
    ASSERT_EQ(shown[1].kind, Shown::Link);
    static_cast<wxHyperlinkCtrlBase*>(shown[1].window)->SendEvent();
    // The last child is the "Learn more" link for the help address.
    static_cast<wxHyperlinkCtrlBase*>(shown.back().window)->SendEvent();
    // Each unhandled click shows up once in the journal, in click order, with its URL as given.
    EXPECT_EQ(platform::ReadJournal("open_url"),
              (std::vector<std::string>{"https://zarnu.example/a?b=1&c=2", "https://help.zarnu.example/"}));
}
