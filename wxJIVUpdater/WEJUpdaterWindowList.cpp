// The product list's panels: only the rows in or near view have one. A section's sizer holds
// those panels in row order and one spacer per run of rows between them, as high as the run,
// and the rows' places are kept as sums of their heights: a pass over the list costs about
// the panels it binds, however many rows the list has; the rows (ProductRow) hold all state.
#include <algorithm>
#include <cstdlib>

#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include "KeyboardFocus.h"
#include "UIHelpers.h"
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
    case SECTION_UPDATES: return m_updatesSizer;
    case SECTION_INSTALLED: return m_installedSizer;
    case SECTION_EXPLORE: return m_exploreSizer;
    default: return nullptr;
    }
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

void UpdaterWindow::UpdatePlaces(int section)
{
    if (!m_placesStale[section])
        return;
    m_placesStale[section] = false;
    const std::vector<ProductRow*>& rows = m_sectionRows[section];
    std::vector<int>& tops = m_sectionTops[section];
    tops.resize(rows.size() + 1);
    int top = 0;
    for (size_t index = 0; index < rows.size(); ++index) {
        ProductRow* row = rows[index];
        row->SetListIndex(index);
        tops[index] = top;
        if (row->IsShown())
            top += RowHeight(row);
    }
    tops[rows.size()] = top;
}

std::vector<ProductRow*> UpdaterWindow::BoundRows(int section) const
{
    std::vector<ProductRow*> bound;
    for (JIVListRowPanel* panel : m_panels)
        if (panel->GetRow() && panel->GetRow()->GetSection() == section)
            bound.push_back(panel->GetRow());
    std::sort(bound.begin(), bound.end(),
              [](const ProductRow* a, const ProductRow* b) { return a->GetListIndex() < b->GetListIndex(); });
    return bound;
}

int UpdaterWindow::SectionTop(int section) const
{
    // The list's sizer starts at the top of the scrolled area, whether it was laid out in
    // scrolled or in unscrolled positions.
    return GetSectionSizer(section)->GetPosition().y - m_listSizer->GetPosition().y;
}

void UpdaterWindow::FillSection(int section)
{
    UpdatePlaces(section);
    wxBoxSizer* sizer = GetSectionSizer(section);
    sizer->Clear(false);
    const std::vector<int>& tops = m_sectionTops[section];
    size_t runStart = 0;
    const auto addRun = [&](size_t runEnd) {
        const int height = tops[runEnd] - tops[runStart];
        if (height > 0)
            sizer->Add(0, height, 0, kRowItemFlags, 0);
    };
    for (ProductRow* row : BoundRows(section)) {
        const size_t index = row->GetListIndex();
        addRun(index);
        JIVListRowPanel* panel = row->GetView();
        sizer->Add(panel, 0, kRowItemFlags, 0);
        panel->Show(row->IsShown());
        runStart = index + 1;
    }
    addRun(m_sectionRows[section].size());
}

void UpdaterWindow::AddRowToSection(ProductRow* row, int section)
{
    wxBoxSizer* sizer = GetSectionSizer(section);
    if (!sizer)
        return;
    row->SetSection(section);
    row->SetListIndex(m_sectionRows[section].size());
    m_sectionRows[section].push_back(row);
    if (!m_placesStale[section]) {
        std::vector<int>& tops = m_sectionTops[section];
        tops.push_back(tops.back() + (row->IsShown() ? RowHeight(row) : 0));
    }
    // While the list is made in steps, each step binds the rows in view (BindRowsInView): a
    // panel for each of the first rows would mostly be freed again at once.
    if (!row->GetView() && !m_fill.making && m_rows.size() <= kRowsAlwaysBound)
        TakePanel()->BindRow(row);
    if (JIVListRowPanel* panel = row->GetView()) {
        sizer->Add(panel, 0, kRowItemFlags, 0);
        panel->Show(row->IsShown());
        if (m_rowHeight == 0 && row->GetOperationState() == ROW_STATE_IDLE && !row->IsExpanded())
            m_rowHeight = panel->GetBestSize().y;
        return;
    }
    if (!row->IsShown())
        return;
    // An unbound row at the end lengthens the run it ends.
    wxSizerItemList& items = sizer->GetChildren();
    wxSizerItem* last = items.empty() ? nullptr : items.GetLast()->GetData();
    if (last && last->IsSpacer())
        last->AssignSpacer(0, last->GetSpacer().y + RowHeight(row));
    else
        sizer->Add(0, RowHeight(row), 0, kRowItemFlags, 0);
}

void UpdaterWindow::RebuildSection(int section)
{
    m_placesStale[section] = true;
    FillSection(section);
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
    for (const wxEventTypeTag<wxScrollWinEvent>& type :
         {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN,
          wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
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
    // The sections' places come from the layout; it has a few items per section.
    m_listSizer->Layout();
    m_boundViewStart = m_listWindow->GetViewStart();
    size_t listed = 0;
    for (const auto& rows : m_sectionRows)
        listed += rows.size();
    const bool bindAll = listed <= kRowsAlwaysBound;

    bool changed[SECTION_COUNT] = {};
    // A bound row's height is its panel's, as laid out.
    for (JIVListRowPanel* panel : m_panels) {
        ProductRow* row = panel->GetRow();
        if (!row || row->GetSection() < 0 || !row->IsShown() || !panel->IsShown())
            continue;
        const int height = panel->GetSize().y;
        if (height > 0 && height != row->GetHeight()) {
            row->SetHeight(height);
            m_placesStale[row->GetSection()] = true;
        }
        if (m_rowHeight == 0 && height > 0 && row->GetOperationState() == ROW_STATE_IDLE && !row->IsExpanded()) {
            m_rowHeight = height;
            // The rows not yet measured took the default height.
            for (int section = 0; section < SECTION_COUNT; ++section)
                changed[section] = m_placesStale[section] = true;
        }
    }

    int viewX = 0, viewY = 0;
    m_listWindow->CalcUnscrolledPosition(0, 0, &viewX, &viewY);
    const int height = std::max(0, m_listWindow->GetClientSize().GetHeight());
    // Two rows above and below: a few steps of the wheel or the arrow keys land on panels, and
    // the keyboard's Page keys bind where they go (ShowRow). A wider margin makes every far
    // jump of the scroll bar bind, lay out and measure that many more panels.
    const int margin = 2 * (m_rowHeight > 0 ? m_rowHeight : kDefaultRowHeight);

    // The rows in and near view, per section: [first, end).
    size_t first[SECTION_COUNT] = {};
    size_t end[SECTION_COUNT] = {};
    for (int section = 0; section < SECTION_COUNT; ++section) {
        UpdatePlaces(section);
        const std::vector<int>& tops = m_sectionTops[section];
        const size_t count = m_sectionRows[section].size();
        if (bindAll) {
            end[section] = count;
            continue;
        }
        const int sectionTop = SectionTop(section);
        const int top = viewY - margin - sectionTop;
        const int bottom = viewY + height + margin - sectionTop;
        // Row i covers [tops[i], tops[i + 1]).
        first[section] = static_cast<size_t>(std::upper_bound(tops.begin() + 1, tops.end(), top) - (tops.begin() + 1));
        end[section] = static_cast<size_t>(std::upper_bound(tops.begin(), tops.begin() + count, bottom) - tops.begin());
        end[section] = std::max(end[section], first[section]);
    }
    const auto wanted = [&](const ProductRow* row) {
        const int section = row->GetSection();
        const size_t index = row->GetListIndex();
        return section >= 0 && (bindAll || row->IsShown()) && index >= first[section] && index < end[section];
    };

    // Panels of rows gone from view are freed (never the one with the focus)...
    for (JIVListRowPanel* panel : m_panels) {
        ProductRow* row = panel->GetRow();
        if (!row || row->GetSection() < 0 || wanted(row) || HasFocusInside(panel))
            continue;
        changed[row->GetSection()] = true;
        panel->BindRow(nullptr);
        panel->Hide();
    }
    for (int section = 0; section < SECTION_COUNT; ++section)
        if (changed[section])
            GetSectionSizer(section)->Clear(false);
    // ... and go to the rows come into view.
    for (int section = 0; section < SECTION_COUNT; ++section) {
        const std::vector<ProductRow*>& rows = m_sectionRows[section];
        for (size_t index = first[section]; index < end[section]; ++index) {
            ProductRow* row = rows[index];
            if (row->GetView() || !(bindAll || row->IsShown()))
                continue;
            if (!changed[section]) {
                changed[section] = true;
                GetSectionSizer(section)->Clear(false);
            }
            TakePanel()->BindRow(row);
        }
    }
    // What this pass freed and did not take again goes: on every scroll the toolkit moves
    // each child of the list, hidden ones too, and complains about each hidden one.
    for (auto it = m_panels.begin(); it != m_panels.end();) {
        if ((*it)->GetRow() || (*it)->GetContainingSizer()) {
            ++it;
            continue;
        }
        (*it)->Destroy();
        it = m_panels.erase(it);
    }
    bool any = false;
    for (int section = 0; section < SECTION_COUNT; ++section)
        if (changed[section]) {
            FillSection(section);
            any = true;
        }
    if (any) {
        KeepPanelsInRowOrder();
        m_listSizer->Layout();
        m_listWindow->FitInside();
        m_listWindow->Refresh();
    }
    // Rows placed while the toolkit did not follow (the window brought back over a warning)
    // are placed now: drawn, and showing to a screen reader.
    AllocateChildrenAsPlaced(m_listWindow);
}

void UpdaterWindow::KeepPanelsInRowOrder()
{
    std::vector<JIVListRowPanel*> shown;
    for (int section = 0; section < SECTION_COUNT; ++section) {
        UpdatePlaces(section);
        for (ProductRow* row : BoundRows(section))
            shown.push_back(row->GetView());
    }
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
    // The places of a layout still to come (a resize queued) would send the list elsewhere.
    m_listSizer->Layout();
    UpdatePlaces(section);
    const std::vector<int>& tops = m_sectionTops[section];
    const size_t index = row->GetListIndex();
    const int top = SectionTop(section) + tops[index];
    const int bottom = SectionTop(section) + tops[index + 1] - 1;
    int viewX = 0, viewY = 0;
    m_listWindow->CalcUnscrolledPosition(0, 0, &viewX, &viewY);
    const int height = m_listWindow->GetClientSize().GetHeight();
    int unitX = 1, unitY = 1;
    m_listWindow->GetScrollPixelsPerUnit(&unitX, &unitY);
    unitY = std::max(unitY, 1);
    if (top < viewY)
        m_listWindow->Scroll(-1, top / unitY);
    else if (bottom >= viewY + height)
        m_listWindow->Scroll(-1, (bottom + 1 - height + unitY - 1) / unitY);
    BindRowsInView();
    return row->GetView();
}

ProductRow* UpdaterWindow::StepListRows(ProductRow* from, long steps) const
{
    // Shown rows only, across the sections; stops at either end.
    int section = from->GetSection();
    long index = static_cast<long>(from->GetListIndex());
    ProductRow* reached = from;
    const long direction = steps < 0 ? -1 : 1;
    for (long left = std::labs(steps); left > 0;) {
        index += direction;
        while (index < 0 || index >= static_cast<long>(m_sectionRows[section].size())) {
            section += static_cast<int>(direction);
            if (section < 0 || section >= SECTION_COUNT)
                return reached;
            index = direction > 0 ? 0 : static_cast<long>(m_sectionRows[section].size()) - 1;
        }
        ProductRow* row = m_sectionRows[section][static_cast<size_t>(index)];
        if (row->IsShown()) {
            reached = row;
            --left;
        }
    }
    return reached;
}

bool UpdaterWindow::HandleListKey(const wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    if (key != WXK_HOME && key != WXK_END && key != WXK_PAGEUP && key != WXK_PAGEDOWN)
        return false;
    if (event.AltDown() || event.ShiftDown() || !m_listWindow || !HasFocusInside(m_listWindow))
        return false;
    for (int section = 0; section < SECTION_COUNT; ++section)
        UpdatePlaces(section);
    ProductRow* current = nullptr;
    for (JIVListRowPanel* panel : m_panels)
        if (panel->GetRow() && panel->GetRow()->GetSection() >= 0 && HasFocusInside(panel))
            current = panel->GetRow();
    // The first and last shown rows: the ends of the walk.
    ProductRow* firstRow = nullptr;
    ProductRow* lastRow = nullptr;
    for (int section = 0; section < SECTION_COUNT && !firstRow; ++section)
        for (ProductRow* row : m_sectionRows[section])
            if (row->IsShown()) {
                firstRow = row;
                break;
            }
    for (int section = SECTION_COUNT - 1; section >= 0 && !lastRow; --section)
        for (auto it = m_sectionRows[section].rbegin(); it != m_sectionRows[section].rend(); ++it)
            if ((*it)->IsShown()) {
                lastRow = *it;
                break;
            }
    if (!firstRow)
        return false;
    const long page =
        std::max(1, m_listWindow->GetClientSize().GetHeight() / (m_rowHeight > 0 ? m_rowHeight : kDefaultRowHeight));
    ProductRow* target = nullptr;
    switch (key) {
    case WXK_HOME: target = firstRow; break;
    case WXK_END: target = lastRow; break;
    case WXK_PAGEUP: target = StepListRows(current && current->IsShown() ? current : firstRow, -page); break;
    default: target = StepListRows(current && current->IsShown() ? current : firstRow, page); break;
    }
    JIVListRowPanel* panel = ShowRow(target);
    if (!panel)
        return false;
    const std::vector<wxWindow*> stops = KeyboardStops(panel);
    if (!stops.empty())
        FocusControl(stops.front());
    return true;
}
