// The product list's panels: a section's sizer holds one item per row, the row's panel while
// the row is in or near view, else a spacer as high as the row. A list of thousands of rows
// thus costs a few screenfuls of windows; the rows themselves (ProductRow) hold all state.
#include <algorithm>
#include <unordered_set>

#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include "KeyboardFocus.h"
#include "WEJProductRowUI.h"
#include "WEJUpdaterWindow.h"

namespace {

// Up to this many rows every row has a panel: a short list never binds again.
constexpr size_t kRowsAlwaysBound = 40;
// The room a row takes before its first panel has been measured.
constexpr int kDefaultRowHeight = 80;
constexpr int kRowItemFlags = wxEXPAND | wxLEFT | wxRIGHT;

bool HasFocusInside(const wxWindow* window)
{
    for (const wxWindow* focus = wxWindow::FindFocus(); focus; focus = focus->GetParent())
        if (focus == window)
            return true;
    return false;
}

}  // namespace

wxBoxSizer* UpdaterWindow::GetSectionSizer(int section) const
{
    switch (section) {
    case SECTION_UPDATES:
        return m_updatesSizer;
    case SECTION_INSTALLED:
        return m_installedSizer;
    case SECTION_EXPLORE:
        return m_exploreSizer;
    default:
        return nullptr;
    }
}

wxRect UpdaterWindow::ListPlace(const wxSizerItem* item) const
{
    // The list's sizer starts at the top of the scrolled area, whether it was laid out in
    // scrolled or in unscrolled positions.
    wxRect place = const_cast<wxSizerItem*>(item)->GetRect();
    place.Offset(-m_listSizer->GetPosition());
    return place;
}

int UpdaterWindow::RowHeight(const ProductRow* row) const
{
    if (row->GetHeight() > 0)
        return row->GetHeight();
    return m_rowHeight > 0 ? m_rowHeight : kDefaultRowHeight;
}

JIVListRowPanel* UpdaterWindow::TakePanel()
{
    for (JIVListRowPanel* panel : m_panels)
        if (!panel->GetRow() && !panel->GetContainingSizer())
            return panel;
    auto* panel = new JIVListRowPanel(m_listWindow, nullptr);
    panel->Hide();
    m_panels.push_back(panel);
    return panel;
}

void UpdaterWindow::DiscardPanel(JIVListRowPanel* panel)
{
    m_panels.erase(std::remove(m_panels.begin(), m_panels.end(), panel), m_panels.end());
}

void UpdaterWindow::AddRowToSection(ProductRow* row, int section)
{
    wxBoxSizer* sizer = GetSectionSizer(section);
    if (!sizer)
        return;
    m_sectionRows[section].push_back(row);
    row->SetSection(section);
    if (!row->GetView() && m_rows.size() <= kRowsAlwaysBound)
        TakePanel()->BindRow(row);
    if (JIVListRowPanel* panel = row->GetView()) {
        sizer->Add(panel, 0, kRowItemFlags, 0);
        panel->Show(row->IsShown());
        if (m_rowHeight == 0 && row->GetOperationState() == ROW_STATE_IDLE && !row->IsExpanded())
            m_rowHeight = panel->GetBestSize().y;
    } else {
        sizer->Add(0, RowHeight(row), 0, kRowItemFlags, 0)->Show(row->IsShown());
    }
}

void UpdaterWindow::RebuildSection(int section)
{
    wxBoxSizer* sizer = GetSectionSizer(section);
    sizer->Clear(false);
    for (ProductRow* row : m_sectionRows[section]) {
        if (JIVListRowPanel* panel = row->GetView()) {
            sizer->Add(panel, 0, kRowItemFlags, 0);
            panel->Show(row->IsShown());
        } else {
            sizer->Add(0, RowHeight(row), 0, kRowItemFlags, 0)->Show(row->IsShown());
        }
    }
}

void UpdaterWindow::QueueBindRows()
{
    if (m_bindQueued)
        return;
    m_bindQueued = true;
    CallAfter([this] { BindRowsInView(); });
}

void UpdaterWindow::BindListEvents()
{
    // Whatever moves the list's visible part: scroll bar, wheel, keys, a resize, a focus
    // that scrolls its control into view, a program's Scroll (seen at the next paint).
    for (const wxEventTypeTag<wxScrollWinEvent>& type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                                   wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                                   wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
        m_listWindow->Bind(type, [this](wxScrollWinEvent& event) {
            event.Skip();
            QueueBindRows();
        });
    m_listWindow->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& event) {
        event.Skip();
        QueueBindRows();
    });
    m_listWindow->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        QueueBindRows();
    });
    m_listWindow->Bind(wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& event) {
        event.Skip();
        QueueBindRows();
    });
    m_listWindow->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        event.Skip();
        if (m_listWindow->GetViewStart() != m_boundViewStart)
            QueueBindRows();
    });
}

void UpdaterWindow::BindRowsInView()
{
    m_bindQueued = false;
    if (!m_listWindow)
        return;
    // The items' places come from the layout: a list not laid out since its last change
    // would put every row at the top.
    m_listSizer->Layout();
    m_listWindow->FitInside();
    m_boundViewStart = m_listWindow->GetViewStart();
    size_t listed = 0;
    for (const auto& rows : m_sectionRows)
        listed += rows.size();
    const bool bindAll = listed <= kRowsAlwaysBound;

    int viewX = 0, viewY = 0;
    m_listWindow->CalcUnscrolledPosition(0, 0, &viewX, &viewY);
    const int height = std::max(0, m_listWindow->GetClientSize().GetHeight());
    // A screen above and below: a step of the wheel or the keyboard lands on panels.
    const int margin = std::max(height, 2 * (m_rowHeight > 0 ? m_rowHeight : kDefaultRowHeight));
    const int top = viewY - margin;
    const int bottom = viewY + height + margin;

    struct Place {
        ProductRow* row;
        wxSizer* sizer;
        wxSizerItem* item;
    };
    std::vector<Place> wanted;
    std::vector<Place> leaving;
    for (int section = 0; section < SECTION_COUNT; ++section) {
        wxBoxSizer* sizer = GetSectionSizer(section);
        const std::vector<ProductRow*>& rows = m_sectionRows[section];
        size_t index = 0;
        for (wxSizerItem* item : sizer->GetChildren()) {
            if (index >= rows.size())
                break;
            ProductRow* row = rows[index++];
            const wxRect rect = ListPlace(item);
            const bool inView =
                bindAll || (row->IsShown() && rect.GetBottom() >= top && rect.GetTop() <= bottom);
            JIVListRowPanel* panel = row->GetView();
            if (inView && !panel)
                wanted.push_back({row, sizer, item});
            else if (!inView && panel && !HasFocusInside(panel))
                leaving.push_back({row, sizer, item});
        }
    }
    if (wanted.empty() && leaving.empty())
        return;

    for (const Place& place : leaving) {
        JIVListRowPanel* panel = place.row->GetView();
        if (panel->GetSize().y > 0)
            place.row->SetHeight(panel->GetSize().y);
        place.item->AssignSpacer(0, RowHeight(place.row));
        place.item->Show(place.row->IsShown());
        panel->BindRow(nullptr);
        panel->Hide();
    }
    for (const Place& place : wanted) {
        JIVListRowPanel* panel = TakePanel();
        panel->BindRow(place.row);
        place.item->AssignWindow(panel);
        panel->SetContainingSizer(place.sizer);
        panel->Show(place.row->IsShown());
        if (m_rowHeight == 0 && place.row->GetOperationState() == ROW_STATE_IDLE && !place.row->IsExpanded())
            m_rowHeight = panel->GetBestSize().y;
    }
    KeepPanelsInRowOrder();
    m_listSizer->Layout();
    m_listWindow->FitInside();
    m_listWindow->Refresh();
}

void UpdaterWindow::KeepPanelsInRowOrder()
{
    std::vector<JIVListRowPanel*> shown;
    for (const auto& rows : m_sectionRows)
        for (ProductRow* row : rows)
            if (row->GetView())
                shown.push_back(row->GetView());
    std::vector<JIVListRowPanel*> windowOrder;
    windowOrder.reserve(shown.size());
    for (wxWindow* child : m_listWindow->GetChildren())
        if (auto* panel = dynamic_cast<JIVListRowPanel*>(child))
            if (panel->GetRow() && panel->GetRow()->GetSection() >= 0)
                windowOrder.push_back(panel);
    if (windowOrder == shown)
        return;
    JIVListRowPanel* previous = nullptr;
    for (JIVListRowPanel* panel : shown) {
        if (previous)
            panel->MoveAfterInTabOrder(previous);
        previous = panel;
    }
}

JIVListRowPanel* UpdaterWindow::ShowRow(ProductRow* row)
{
    if (!row || !row->IsShown() || row->GetSection() < 0)
        return nullptr;
    const int section = row->GetSection();
    const std::vector<ProductRow*>& rows = m_sectionRows[section];
    const size_t index = static_cast<size_t>(std::find(rows.begin(), rows.end(), row) - rows.begin());
    // The places of a layout still to come (a resize queued) would send the list elsewhere.
    m_listSizer->Layout();
    wxSizerItemList& items = GetSectionSizer(section)->GetChildren();
    if (index >= rows.size() || index >= items.size())
        return nullptr;
    const wxRect rect = ListPlace(items.Item(index)->GetData());
    int viewX = 0, viewY = 0;
    m_listWindow->CalcUnscrolledPosition(0, 0, &viewX, &viewY);
    const int height = m_listWindow->GetClientSize().GetHeight();
    int unitX = 1, unitY = 1;
    m_listWindow->GetScrollPixelsPerUnit(&unitX, &unitY);
    unitY = std::max(unitY, 1);
    if (rect.GetTop() < viewY)
        m_listWindow->Scroll(-1, rect.GetTop() / unitY);
    else if (rect.GetBottom() >= viewY + height)
        m_listWindow->Scroll(-1, (rect.GetBottom() + 1 - height + unitY - 1) / unitY);
    BindRowsInView();
    return row->GetView();
}

bool UpdaterWindow::HandleListKey(const wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    if (key != WXK_HOME && key != WXK_END && key != WXK_PAGEUP && key != WXK_PAGEDOWN)
        return false;
    if (event.AltDown() || event.ShiftDown() || !m_listWindow || !HasFocusInside(m_listWindow))
        return false;
    std::vector<ProductRow*> shown;
    ProductRow* current = nullptr;
    for (const auto& rows : m_sectionRows)
        for (ProductRow* row : rows)
            if (row->IsShown()) {
                if (row->GetView() && HasFocusInside(row->GetView()))
                    current = row;
                shown.push_back(row);
            }
    if (shown.empty())
        return false;
    const long last = static_cast<long>(shown.size()) - 1;
    long at = current ? static_cast<long>(std::find(shown.begin(), shown.end(), current) - shown.begin()) : 0;
    const int page = std::max(1, m_listWindow->GetClientSize().GetHeight() /
                                     (m_rowHeight > 0 ? m_rowHeight : kDefaultRowHeight));
    switch (key) {
    case WXK_HOME:
        at = 0;
        break;
    case WXK_END:
        at = last;
        break;
    case WXK_PAGEUP:
        at = std::max(0L, at - page);
        break;
    default:
        at = std::min(last, at + page);
        break;
    }
    JIVListRowPanel* panel = ShowRow(shown[static_cast<size_t>(at)]);
    if (!panel)
        return false;
    const std::vector<wxWindow*> stops = KeyboardStops(panel);
    if (!stops.empty())
        FocusControl(stops.front());
    return true;
}
