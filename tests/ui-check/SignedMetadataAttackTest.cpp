// The attacks on the signed metadata that the check's tests run (SignedMetadataAttacks.h),
// through the window: each refusal is told with the cause vyx prints, nothing tampered is
// offered (no Install or Update for it), and nothing of it was acted on. A check that leaves
// no fresh catalogue withdraws the list shown before: what is installed stays shown, and
// nothing is offered. The attacks on a download after the check end it with their cause.
#include <filesystem>

#include <wx/stattext.h>

#include "CaseNames.h"
#include "CheckSession.h"
#include "DownloadOutcome.h"
#include "ModalAnswerer.h"
#include "ProductRow.h"
#include "RegistryText.h"
#include "SignedMetadataAttacks.h"
#include "UpdateCheckFixture.h"
#include "WarningMessageDialog.h"
#include "platform/Journal.h"

using namespace checktest;
using zarnu::test::SignedDownloadAttack;
using zarnu::test::SignedMetadataAttack;
using zarnu::test::SignedRelease;

namespace {

wxString Flat(wxString text)
{
    text.Replace(wxS("\n"), wxS(" "));  // wrapped to the control's width
    return text;
}

// Whether the row offers to install or update what it shows.
bool OffersAnOperation(const ProductRow* row)
{
    const RowLook& look = row->GetLook();
    return look.actionShown && look.actionLabel != wxS("Open");
}

}  // namespace

class SignedReleaseWindowFixture : public CheckWindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SetUpCheckWindow());
        ASSERT_NO_FATAL_FAILURE(zarnu::test::StartReleaseService(m_service, Root() + "/content"));
        m_release = std::make_unique<SignedRelease>(*m_service, Root() + "/content");
        ASSERT_NO_FATAL_FAILURE(m_release->SetUp());
        m_window->PublishPreferencesForReporting();  // the licence is accepted: no licence view first
    }

    void TearDown() override
    {
        if (m_release)
            m_release->UndoAttack();
        CheckWindowFixture::TearDown();
        SetProgramSettingsFileForTesting(wxString());
    }

    // The text of the warning the check (or a download) left, once the window shows it.
    wxString WarningText(const wxString& title, int limitMs = 20000)
    {
        m_window->Show();
        EXPECT_TRUE(RunEventLoopUntil([&] { return m_window->GetWarningDialog() != nullptr; }, limitMs));
        WarningMessageDialog* warning = m_window->GetWarningDialog();
        if (!warning)
            return wxString();
        EXPECT_EQ(warning->GetTitleText()->GetLabel(), title);
        const wxString told = Flat(warning->GetMessageText()->GetLabel());
        m_window->CloseWarningMessageWindow();
        return told;
    }

    std::unique_ptr<SignedRelease> m_release;
};

class SignedMetadataAttackThroughWindowTest : public SignedReleaseWindowFixture,
                                              public ::testing::WithParamInterface<SignedMetadataAttack> {};
class SignedDownloadAttackThroughWindowTest : public SignedReleaseWindowFixture,
                                              public ::testing::WithParamInterface<SignedDownloadAttack> {};

TEST_P(SignedMetadataAttackThroughWindowTest, TheCauseIsToldAndNothingTamperedIsOffered)
{
    const SignedMetadataAttack& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(m_release->ServeVendorsRelease());
    RunCheck();
    ASSERT_EQ(m_lastStatus, 0);
    ASSERT_NE(RowOf(wxS("AAA")), nullptr);
    ASSERT_TRUE(OffersAnOperation(RowOf(wxS("AAA")))) << "the vendor's offer of A";
    ASSERT_EQ(RowOf(wxS("CCC")), nullptr);

    ASSERT_NO_FATAL_FAILURE(c.attack(*m_release));
    RunCheck();
    m_release->UndoAttack();

    // The cause, in the sentences vyx prints (the check's refusals in words). A check that
    // leaves no catalogue in use fails: the list it had stays, with the error told.
    EXPECT_EQ(m_lastStatus != 0, c.checkFails);
    const wxString told = WarningText(c.checkFails ? wxS("Error") : wxS("Update information refused"));
    if (c.catalogue != MetadataRefusal::None) {
        EXPECT_TRUE(told.Contains(wxS("The catalogue offered by the release service was refused. ") +
                                  DescribeMetadataRefusal(c.catalogue)))
            << told;
        if (c.checkFails) {
            EXPECT_TRUE(told.Contains(wxS("No catalogue is in use")) || told.Contains(wxS("has expired as well")))
                << told;
        } else {
            EXPECT_TRUE(told.Contains(wxS("The catalogue accepted before is still in use."))) << told;
        }
    } else if (c.checkFails) {
        EXPECT_TRUE(told.Contains(ExpiredListMessage())) << told;
    }
    if (c.offer != MetadataRefusal::None) {
        const wxString refused =
            wxString::Format(wxS("The offer of product %s was refused and is not offered. "), SignedRelease::kIdA);
        EXPECT_TRUE(told.Contains(refused + DescribeMetadataRefusal(c.offer))) << told;
    }

    // Nothing tampered is offered: no row for the product only the refused catalogue names;
    // A offers nothing once its record was refused or no fresh catalogue backs the list (it
    // stays shown as installed), and otherwise only the vendor's 2.0.
    EXPECT_EQ(RowOf(wxS("CCC")), nullptr);
    if (c.checkFails) {
        ASSERT_NE(RowOf(wxS("AAA")), nullptr) << "the installed product stays shown";
        EXPECT_EQ(RowOf(wxS("AAA"))->GetProduct()->GetInstalledVersion(), wxS("1.0"));
    }
    if (const ProductRow* a = RowOf(wxS("AAA")); a && (c.offer != MetadataRefusal::None || c.checkFails)) {
        EXPECT_FALSE(OffersAnOperation(a)) << a->GetLook().actionLabel;
        EXPECT_NE(a->GetWorkflow(), WORKFLOW_UPDATE);
    } else if (a) {
        EXPECT_EQ(a->GetProduct()->GetAvailableVersion(), wxS("2.0"));
    }
    // Nothing of it was acted on: no package fetched or kept, no installer run, no registry key.
    for (const char* name : {"AAA", "CCC"}) {
        const std::string package = std::string("/pkg/") + name + "/" + name + ".exe";
        EXPECT_TRUE(m_service->Requests(package).empty()) << package;
    }
    // (The package folders are made at the check; no file of a package is kept in them.)
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(Root().fn_str()) + "/pkgbase"))
        if (entry.is_regular_file() && entry.path().string().find("/assets/") == std::string::npos)
            ADD_FAILURE() << "kept: " << entry.path();
    EXPECT_TRUE(platform::ReadJournal("install_step").empty());
    EXPECT_FALSE(platform::RegKey(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Zarnu CCC Package")).Exists());
    EXPECT_EQ(zarnu::test::RegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Zarnu AAA Package"), "version"),
              "1.0");
}

// A's Update asked for after the attack: the download is refused with its cause, told in the
// sentences vyx prints; an expired offer fetches nothing, and nothing is installed.
TEST_P(SignedDownloadAttackThroughWindowTest, TheDownloadIsRefusedWithItsCauseAndNothingIsInstalled)
{
    const SignedDownloadAttack& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(m_release->ServeVendorsReleaseWithDefinition());
    RunCheck();
    ASSERT_EQ(m_lastStatus, 0);
    ProductRow* a = RowOf(wxS("AAA"));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(OffersAnOperation(a)) << "the vendor's offer of A";

    ASSERT_NO_FATAL_FAILURE(c.attack(*m_release));
    const std::string package = "/pkg/AAA/AAA.exe";
    const size_t fetchedBefore = m_service->Requests(package).size();
    {
        // "Updating will close all running Zarnu applications." is answered OK.
        zarnu::test::ModalAnswerer answer([](wxDialog*) { return wxID_OK; });
        m_window->DownloadUpdate(false, a->GetPackageId());
    }
    const wxString told = WarningText(wxS("Error"), 90000);
    m_release->UndoAttack();

    EXPECT_TRUE(told.Contains(DescribeMetadataRefusal(c.refusal))) << told;
    if (c.role == MetadataRole::Package) {
        EXPECT_TRUE(told.Contains(wxS("The offer of this package was refused"))) << told;
        EXPECT_EQ(m_service->Requests(package).size(), fetchedBefore) << "nothing of an expired offer is fetched";
    } else {
        EXPECT_TRUE(told.Contains(wxS("The package definition (config.xml) was refused"))) << told;
    }
    EXPECT_TRUE(platform::ReadJournal("install_step").empty());
    EXPECT_EQ(zarnu::test::RegText(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Zarnu AAA Package"), "version"),
              "1.0");
}

INSTANTIATE_TEST_SUITE_P(Downloads, SignedDownloadAttackThroughWindowTest,
                         ::testing::ValuesIn(zarnu::test::SignedDownloadAttacks()),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

INSTANTIATE_TEST_SUITE_P(Attacks, SignedMetadataAttackThroughWindowTest,
                         ::testing::ValuesIn(zarnu::test::SignedMetadataAttacks()),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });
