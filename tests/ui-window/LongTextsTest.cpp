// Outside texts of any length reach the product list bounded: a megabyte name or
// description, or thousands of highlights, give a row at once and controls with short labels.
#include <chrono>
#include <functional>

#include <wx/hyperlink.h>
#include <wx/stattext.h>

#include "OutsideText.h"
#include "WindowFixture.h"

using windowtest::MakeProduct;

namespace {

constexpr size_t kMegabyte = 1024 * 1024;

// A text of about length characters made of words, so that wrapping has places to break.
wxString Words(size_t length, const wxString& word = wxS("zarnu "))
{
    wxString text;
    text.reserve(length + word.length());
    while (text.length() < length)
        text += word;
    return text;
}

wxString WebLink(const wxString& address, const wxString& label)
{
    return wxS("WEB_LINK:") + address + wxS("UI_LINK:") + label + wxS("UI_LINK_END");
}

// The longest label of the window and its descendants, and how many windows there are.
struct Labels {
    size_t longest = 0;
    size_t windows = 0;
};

void Measure(wxWindow* window, Labels& labels)
{
    ++labels.windows;
    if (dynamic_cast<wxStaticText*>(window) || dynamic_cast<wxHyperlinkCtrlBase*>(window))
        labels.longest = std::max(labels.longest, window->GetLabel().length());
    for (wxWindow* child : window->GetChildren())
        Measure(child, labels);
}

class LongTextsTest : public windowtest::WindowFixture {
protected:
    void SetUp() override
    {
        SetUpWindow();
        m_window->Show();
        Settle();
    }
};

}  // namespace

TEST(OutsideTextTest, CutsAtTheBoundWithAnEllipsis)
{
    const wxString ellipsis(wxUniChar(0x2026));
    struct Case {
        const char* name;
        wxString text;
        size_t bound;
        wxString expected;
    };
    const Case cases[] = {
        {"empty", wxString(), 5, wxString()},
        {"shorter", wxS("abc"), 5, wxS("abc")},
        {"exactly the bound", wxS("abcde"), 5, wxS("abcde")},
        {"one over", wxS("abcdef"), 5, wxS("abcd") + ellipsis},
        {"non-ASCII kept whole", wxString::FromUTF8("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xE2\x82\xAC\xC3\xA9"), 4,
         wxString::FromUTF8("\xC3\xA4\xC3\xB6\xC3\xBC") + ellipsis},
        {"a megabyte", Words(kMegabyte), kShownNameLength, Words(kMegabyte).Left(kShownNameLength - 1) + ellipsis},
    };
    for (const Case& each : cases) {
        const wxString bounded = BoundOutsideText(each.text, each.bound);
        EXPECT_EQ(bounded, each.expected) << each.name;
        EXPECT_LE(bounded.length(), each.bound) << each.name;
        EXPECT_EQ(IsOutsideTextCut(each.text, each.bound), bounded != each.text) << each.name;
    }
}

// Each product would hold the user-interface thread for minutes with its texts laid out
// whole; bounded, the whole table takes a moment. The limit is far above that moment and far
// below the unbounded layout, so that it catches a text that reaches a control whole.
TEST_F(LongTextsTest, HugeTextsReachTheRowsBounded)
{
    struct Case {
        const char* name;
        std::function<void(Product&)> fill;
    };
    const Case cases[] = {
        {"1 MB name", [](Product& p) { p.SetName(Words(kMegabyte)); }},
        {"1 MB name without blanks", [](Product& p) { p.SetName(wxString('x', kMegabyte)); }},
        {"1 MB versions",
         [](Product& p) {
             p.SetAvailableVersion(wxString('9', kMegabyte));
             p.SetInstalledVersion(wxString('8', kMegabyte));
         }},
        {"1 MB heading", [](Product& p) { p.SetInfoHeading(Words(kMegabyte)); }},
        {"1 MB description", [](Product& p) { p.AddInfoShortDescription(Words(kMegabyte)); }},
        {"1 MB description with a placeholder",
         [](Product& p) { p.AddInfoShortDescription(Words(kMegabyte) + wxS("%REPLACE%key%REPLACE_END%")); }},
        {"10,000 highlights",
         [](Product& p) {
             for (int i = 0; i < 10000; ++i)
                 p.AddInfoHighlight(Words(1000));
         }},
        {"1 MB link label",
         [](Product& p) { p.AddInfoShortDescriptionLink(WebLink(wxS("https://zarnu.example/"), Words(kMegabyte))); }},
        {"10,000 highlight links",
         [](Product& p) {
             for (int i = 0; i < 10000; ++i)
                 p.AddInfoHighlightLink(Words(200) + WebLink(wxS("https://zarnu.example/"), wxS("more")));
         }},
        {"1 MB heading link", [](Product& p) { p.SetInfoHeadingLink(Words(kMegabyte)); }},
    };

    const auto start = std::chrono::steady_clock::now();
    int packageId = 7100;
    for (const Case& each : cases) {
        ++packageId;
        Product product = MakeProduct(packageId, wxString::Format("LT%d", packageId), WORKFLOW_UPDATE, "1.0", "2.0");
        each.fill(product);
        Product& kept = Keep(product);
        ProductRow* row = AddRow(kept);
        ASSERT_NE(row, nullptr) << each.name;
        row->ExpandAdditionalInfo();
        Settle();

        Labels labels;
        Measure(row->GetView(), labels);
        // A bullet or a prefix such as "Available: " comes before a bounded text.
        EXPECT_LE(labels.longest, 2 * kShownParagraphLength) << each.name;
        // A list shows its first entries, each a few windows.
        EXPECT_LE(labels.windows, 10 * kShownListEntries + 100) << each.name;
        // The label is wrapped: its line breaks stand where blanks were.
        wxString name = row->GetNameControl()->GetLabel();
        EXPECT_LE(name.length(), kShownNameLength) << each.name;
        name.Replace(wxS("\n"), wxS(" "));
        EXPECT_TRUE(kept.GetName().StartsWith(name.BeforeLast(wxUniChar(0x2026)))) << each.name;
        if (IsOutsideTextCut(kept.GetName(), kShownNameLength)) {
            // The name is there whole, within the paragraph bound, under the pointer.
            const wxString tip = row->GetNameControl()->GetToolTipText();
            EXPECT_EQ(tip.length(), kShownParagraphLength) << each.name;
            EXPECT_TRUE(kept.GetName().StartsWith(tip.Left(kShownParagraphLength - 1))) << each.name;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 120.0) << "the long texts took " << seconds << " s";
    zarnu::test::MaybeScreenshot(wxS("long-texts"));
}
