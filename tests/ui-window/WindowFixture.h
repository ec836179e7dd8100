#pragma once
// The main window under test: built in the staged program tree (its working folder holds
// updater_lib/Win/vyx.ico) with the program's images beside this test program, products
// for the three sections, and a seam that marks the window busy.
#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/eventfilter.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/bmpbuttn.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "CheckSessionTestAccess.h"
#include "OperationsTestAccess.h"
#include "Logger.h"
#include "Product.h"
#include "ProgramFolders.h"
#include "QIVWebViewPanel.h"
#include "TabPanel.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "ShippedImages.h"
#include "WEJProductRowUI.h"
#include "WEJUpdaterWindow.h"
#include "WindowTestSupport.h"
#include "platform/Facts.h"

// Reaches the window's busy state, which only the flows set.
struct UpdaterWindowTestAccess {
    static void SetCheckRunning(UpdaterWindow& window, bool running)
    {
        CheckSessionTestAccess::SetRunning(window.m_checkSession, running);
    }
    static void SetDownloadRunning(UpdaterWindow& window, int packageId, bool running)
    {
        auto& downloads = PackageOperationsTestAccess::Downloads(*window.m_operations);
        if (running)
            downloads[packageId] = reinterpret_cast<WEJDownloader*>(&Marker());
        else
            downloads.erase(packageId);
    }
    static void SetInstallerRunning(UpdaterWindow& window, bool running)
    {
        PackageOperationsTestAccess::Installer(*window.m_operations) =
            running ? reinterpret_cast<PackageInstaller*>(&Marker()) : nullptr;
    }
    static void SetSignInPackage(UpdaterWindow& window, int packageId) { window.m_signInPackageId = packageId; }
    // A check's end: the rows still in their checking look go, and the list is shown again.
    static void DropRowsNotRenewed(UpdaterWindow& window) { window.DropRowsNotRenewed(); }
    // What a new check's start does to the result: the one in use is kept while rows point
    // into it, and a new, empty one takes its place.
    static void StartNewResult(UpdaterWindow& window) { CheckSessionTestAccess::Retire(window.m_checkSession); }
    static int GetSignInPackage(const UpdaterWindow& window) { return window.m_signInPackageId; }

private:
    static char& Marker()
    {
        static char marker;  // never dereferenced: a non-null "running" pointer
        return marker;
    }
};

namespace windowtest {

// Counts the wxEVT_BUTTON events of one id and swallows them, so that no flow behind the
// id runs in the test.
class ButtonCatcher : public zarnu::test::ButtonEventRecorder {
public:
    explicit ButtonCatcher(int id) : ButtonEventRecorder(id, true) {}
};

inline Product MakeProduct(int packageId, const wxString& shortName, int workflow, const wxString& installed,
                           const wxString& available)
{
    Product p;
    p.SetPackageId(packageId);
    p.SetShortName(shortName);
    p.SetName(wxS("Zarnu ") + shortName);
    p.SetProductId(wxString::Format("%d", packageId + 1000));
    p.SetWorkflow(workflow);
    p.SetInstalledVersion(installed);
    p.SetAvailableVersion(available);
    return p;
}

inline std::string LogText()
{
    return zarnu::test::ReadTextFile(Logger::GetInstance().GetCurrentLogFilePath());
}

// Index of the window among the sizer's items, -1 when it is not one of them.
inline int IndexIn(wxSizer* sizer, wxWindow* window)
{
    int index = 0;
    for (wxSizerItem* item : sizer->GetChildren()) {
        if (item->GetWindow() == window)
            return index;
        ++index;
    }
    return -1;
}

// Index of the row's panel among the sizer's items, -1 when it is not one of them or no
// panel shows the row.
inline int IndexIn(wxSizer* sizer, const ProductRow* row)
{
    return row->GetView() ? IndexIn(sizer, row->GetView()) : -1;
}

// The header panel (first item) of a section header sizer.
inline wxWindow* HeaderPanel(wxSizer* header)
{
    return header->GetItem(static_cast<size_t>(0))->GetWindow();
}

using zarnu::test::MaybeScreenshot;

class WindowFixture : public ::testing::Test {
protected:
    // Administrator rights are read once per process: set them before the window exists.
    void SetUpWindow(bool administrator = true)
    {
        ASSERT_TRUE(platform::SetFact("is_admin", Json::Value(administrator)));
        InstallImages();
        // The program's working folder is its executable's folder: the staged tree.
        ASSERT_TRUE(wxSetWorkingDirectory(zarnu::test::StageDir()));
        m_window = new UpdaterWindow(nullptr);
    }

    void TearDown() override
    {
        if (m_window) {
            m_window->Destroy();
            zarnu::test::RunEventLoopFor(30);  // the deferred deletion
        }
    }

    // The shipped images where the window and its rows look for them.
    static void InstallImages() { zarnu::test::InstallShippedImages(); }

    // The program's licence texts where the licence view looks for them.
    static void InstallLicenseTexts() { zarnu::test::InstallLicenseTexts(); }

    // Lets the queued tab-change and layout events run; a shown window comes to rest.
    void Settle()
    {
        ASSERT_TRUE(zarnu::test::ProcessQueuedEvents());
        if (m_window && m_window->IsShown()) {
            ASSERT_TRUE(zarnu::test::WaitUntilSettled(m_window));
        }
    }

    // A product kept alive by the fixture (rows point to their product).
    Product& Keep(const Product& product)
    {
        m_products.push_back(std::make_unique<Product>(product));
        return *m_products.back();
    }

    ProductRow* AddRow(Product& product, bool show = true, const ExtensionModels& models = {})
    {
        int download = -1;
        const size_t before = m_window->GetRows().size();
        m_window->CreateProductRow(product, models, show, download);
        for (ProductRow* row : m_window->GetRows()) {
            if (row->GetProduct() == &product)
                return row;
        }
        EXPECT_LE(m_window->GetRows().size(), before);
        return nullptr;
    }

    UpdaterWindow* m_window = nullptr;
    std::vector<std::unique_ptr<Product>> m_products;
};

}  // namespace windowtest
