/*
 * Provides a shown wxFrame whose panel stacks real JIVListRowPanel rows in a vertical sizer, plus
 * sample products for the install, update and up-to-date workflows. SetUp builds and shows the
 * frame and waits for it to settle before any row is added. AddRow keeps each product in the
 * fixture and lays the list out again. Visible reads eight controls of a row into a Shown, and
 * ExpectShown checks each field against one of the constants, naming the control that differs.
 */
#pragma once
// A shown frame with a product list panel into which the tests put real product rows,
// and products for the three workflows.
#include <deque>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "JIVCustomButton.h"
#include "Product.h"
#include "ProductRowImages.h"
#include "TestRoot.h"
#include "UIHelpers.h"
#include "WEJProductRowUI.h"
#include "WindowTestSupport.h"

namespace rowtest {

inline Product InstallProduct()
{
    Product p;
    p.SetPackageId(6101);
    p.SetShortName(wxS("TESS"));
    p.SetName(wxS("Zarnu Tessaline"));
    p.SetWorkflow(WORKFLOW_INSTALL);
    p.SetAvailableVersion(wxS("5.1.0.3"));
    p.SetUrl(wxS("https://packages.zarnu.example/tess/5.1.0.3.exe"));
    return p;
}

inline Product UpdateProduct(const wxString& available, const wxString& installed)
{
    Product p;
    p.SetPackageId(6102);
    p.SetShortName(wxS("SKAR"));
    p.SetName(wxS("Zarnu Skarnel Suite"));
    p.SetWorkflow(WORKFLOW_UPDATE);
    p.SetAvailableVersion(available);
    p.SetInstalledVersion(installed);
    // The URL follows the available version, so "6.0" gives ".../skar/6.0.exe".
    p.SetUrl(wxS("https://packages.zarnu.example/skar/") + available + wxS(".exe"));
    return p;
}

inline Product UpToDateProduct(const wxString& launchPath)
{
    Product p;
    p.SetPackageId(6103);
    p.SetShortName(wxS("QUAS"));
    p.SetName(wxS("Zarnu Quastor"));
    p.SetWorkflow(WORKFLOW_UP_TO_DATE);
    p.SetAvailableVersion(wxS("2.4"));
    p.SetInstalledVersion(wxS("2.4"));
    // Sets a launch path and no URL, unlike the install and update products.
    p.SetLaunchPath(launchPath);
    return p;
}

// Whether two bitmaps hold the same image (which of the row's images a button shows).
inline bool SameImage(const wxBitmap& shown, const unsigned char* bytes, size_t count)
{
    const wxBitmap expected = BitmapFromMemory(bytes, count);
    // The sizes must match before the bytes are compared, since n below is taken from the shown
    // image alone and is also used to read b.
    if (!shown.IsOk() || !expected.IsOk() || shown.GetSize() != expected.GetSize())
        return false;
    const wxImage a = shown.ConvertToImage();
    const wxImage b = expected.ConvertToImage();
    // Three bytes per pixel, so a 32x32 bitmap compares 3072 bytes; only the RGB data is compared,
    // and alpha is not.
    const size_t n = static_cast<size_t>(a.GetWidth()) * static_cast<size_t>(a.GetHeight()) * 3;
    return std::equal(a.GetData(), a.GetData() + n, b.GetData());
}

class RowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed position and size keep every test's layout the same.
        m_frame = new wxFrame(nullptr, wxID_ANY, wxS("rows"), wxPoint(0, 0), wxSize(900, 760));
        m_list = new wxPanel(m_frame, wxID_ANY);
        m_listSizer = new wxBoxSizer(wxVERTICAL);
        m_list->SetSizer(m_listSizer);
        auto* frameSizer = new wxBoxSizer(wxVERTICAL);
        frameSizer->Add(m_list, 1, wxEXPAND);
        m_frame->SetSizer(frameSizer);
        wxTheApp->SetTopWindow(m_frame);
        // If the frame never settles, the fixture stops here and the test body does not run.
        ASSERT_TRUE(zarnu::test::ShowAndSettle(m_frame));
    }

    void TearDown() override
    {
        m_frame->Destroy();
        // A destroyed top-level window is deleted later by wx, so the event loop runs briefly to
        // let that happen before the next test.
        zarnu::test::RunEventLoopFor(20);
    }

    // The product stays alive in the fixture for as long as the row.
    JIVListRowPanel* AddRow(const Product& product, bool cloudAccount = false)
    {
        // A deque keeps earlier elements in place when one is pushed at the back, so the product
        // pointers held by earlier rows stay valid; a vector could move them when it grows.
        m_products.push_back(product);
        bool flag = cloudAccount;
        auto* row = new JIVListRowPanel(m_list, m_frame, &m_products.back(), &flag);
        m_listSizer->Add(row, 0, wxEXPAND);
        m_frame->Layout();
        m_list->Layout();
        return row;
    }

    // Laid out again, and on screen at rest.
    void Settle()
    {
        m_frame->Layout();
        m_list->Layout();
        ASSERT_TRUE(zarnu::test::WaitUntilSettled(m_frame));
    }

    wxFrame* m_frame = nullptr;
    wxPanel* m_list = nullptr;
    wxBoxSizer* m_listSizer = nullptr;
    std::deque<Product> m_products;
};

// What one row shows, read off its controls.
struct Shown {
    // The field order matches the brace initialisers in Visible and in the constants below.
    bool actionButton, upToDate, status, pauseResume, cancel, detail, gauge, remove;
};

inline Shown Visible(JIVListRowPanel* row)
{
    return Shown{row->GetActionButton()->IsShown(),  row->GetUpToDateControl()->IsShown(),
                 row->GetStatusControl()->IsShown(), row->GetPauseResumeButton()->IsShown(),
                 row->GetCancelButton()->IsShown(),  row->GetDetailControl()->IsShown(),
                 row->GetGaugePanel()->IsShown(),    row->GetRemoveButton()->IsShown()};
}

inline void ExpectShown(JIVListRowPanel* row, const Shown& expected, const char* where)
{
    const Shown s = Visible(row);
    SCOPED_TRACE(where);
    EXPECT_EQ(s.actionButton, expected.actionButton) << "action button";
    EXPECT_EQ(s.upToDate, expected.upToDate) << "\"Up to Date\"";
    EXPECT_EQ(s.status, expected.status) << "status text";
    EXPECT_EQ(s.pauseResume, expected.pauseResume) << "pause/resume";
    EXPECT_EQ(s.cancel, expected.cancel) << "cancel";
    EXPECT_EQ(s.detail, expected.detail) << "detail text";
    EXPECT_EQ(s.gauge, expected.gauge) << "gauge";
    EXPECT_EQ(s.remove, expected.remove) << "Remove";
}

// Idle with the action button, idle with "Up to Date", and the busy and waiting looks.
constexpr Shown kIdleAction{true, false, false, false, false, false, false, false};
constexpr Shown kIdleUpToDate{false, true, false, false, false, false, false, false};
// A busy download also shows pause/resume and cancel, while a busy install shows neither of them.
// The waiting look shows only the status text and cancel.
constexpr Shown kBusyDownload{false, false, true, true, true, true, true, false};
constexpr Shown kBusyInstall{false, false, true, false, false, true, true, false};
constexpr Shown kWaiting{false, false, true, false, true, false, false, false};

}  // namespace rowtest
