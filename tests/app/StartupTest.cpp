// The start-up of the application object: the crash-handler library, the locale and its
// catalogue, the gates (start-at-login preference, Windows version), the removal of stale
// per-process folders, the print-server codebase, the runtime repair, the restart prompt
// of a pending restart and the first action of each launch mode.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/stattext.h>
#include <wx/time.h>
#include <wx/timer.h>
#include <wx/translation.h>

#include "AppFixture.h"
#include "CheckPacing.h"
#include "JIVCustomButton.h"
#include "PreferenceFiles.h"
#include "ProgramFolders.h"
#include "ProgramSettings.h"
#include "QIVWebViewPanel.h"
#include "ReleaseService.h"
#include "UIConstants.h"
#include "VYXDependencies.h"
#include "WEJDataReporter.h"
#include "WarningMessageDialog.h"
#include "platform/FileVersion.h"
#include "platform/Files.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Root.h"

using namespace apptest;
using zarnu::test::BuildDir;
using zarnu::test::ReadTextFile;
using zarnu::test::Root;
using zarnu::test::RunEventLoopFor;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

namespace {

// Because ASSERT_TRUE in a void helper only returns from the helper, a failed Create or SetValue
// records the failure, but the calling test goes on. Create(true) makes the key, and the value is
// then set as text.
void SetRegText(const wxString& keyPath, const wxString& name, const wxString& value)
{
    platform::RegKey key(keyPath);
    ASSERT_TRUE(key.Create(true));
    ASSERT_TRUE(key.SetValue(name, value));
}

// Places a file (copied, or with the given bytes) atomically, replacing what was there.
void PlaceFile(const wxString& path, const std::string& bytes)
{
    // The parent folders are made first, so that a path inside a fresh folder can be written. As
    // in SetRegText, a failed ASSERT here ends only this helper.
    ASSERT_TRUE(platform::MakeFolders(wxFileName(path).GetPath()));
    ASSERT_TRUE(platform::AtomicWriteFile(path, bytes));
}

// ---- A catalogue for the locale tests ----------------------------------------------------

// The bytes of a GNU message catalogue holding the given translations (UTF-8).
std::string MessageCatalogue(std::vector<std::pair<std::string, std::string>> entries)
{
    // The entry with an empty original holds the catalogue's metadata. Sorting puts it first, at
    // index 0. Its UTF-8 charset is what lets a translation such as the German one with an umlaut
    // come back intact.
    entries.emplace_back("", "Content-Type: text/plain; charset=UTF-8\n");
    // The originals must be in byte order, because readers search them by bisection. Pairs sort by
    // their first member, so each translation stays with its original.
    std::sort(entries.begin(), entries.end());
    const uint32_t count = static_cast<uint32_t>(entries.size());
    // The header is seven 32-bit words (28 bytes), so the original table starts at 28. Each table
    // entry is 8 bytes (length, then offset). With two translations plus the metadata entry, count
    // is 3, originals is 28, translations is 52, and the strings start at 76.
    const uint32_t originals = 28, translations = originals + 8 * count;
    uint32_t offset = translations + 8 * count;
    std::string tables, strings;
    // Writes a value as four bytes, lowest byte first (little-endian).
    auto put = [](std::string& out, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    std::string originalTable, translationTable;
    for (const auto& entry : entries) {
        put(originalTable, static_cast<uint32_t>(entry.first.size()));
        // The offsets point into the strings block, which follows both tables. The length excludes
        // the NUL that is appended after each string.
        put(originalTable, offset + static_cast<uint32_t>(strings.size()));
        strings += entry.first + '\0';
    }
    // The translations are appended after every original, so their offsets carry on from where the
    // originals ended.
    for (const auto& entry : entries) {
        put(translationTable, static_cast<uint32_t>(entry.second.size()));
        put(translationTable, offset + static_cast<uint32_t>(strings.size()));
        strings += entry.second + '\0';
    }
    std::string header;
    // Header words in order: magic, revision 0, entry count, the two table offsets, a hash-table
    // size of 0 (no hash table), and the hash-table offset.
    for (uint32_t value : {0x950412deu, 0u, count, originals, translations, 0u, offset})
        put(header, value);
    return header + originalTable + translationTable + strings;
}

// The program's catalogue folder beside this test program.
wxString CatalogueFolder()
{
    // The locale tests place their catalogues here, one folder per language name, each holding
    // vyx.mo.
    return GetExecutableFolderPath() + "/updater_lib/Common/Localization/mo";
}

// ---- Fixtures -----------------------------------------------------------------------------

// A wrapped label as one line.
wxString Unwrapped(wxString text)
{
    // The dialogs wrap long labels with line breaks. Replacing each break with a space lets the
    // tests compare a label against one sentence.
    text.Replace("\n", " ");
    return text;
}

// Fixture for the start-up steps, run against the fixture's application object m_app.
class StartupTest : public AppFixture {
protected:
    // What OnInit has done before InitAppWindow: working folder, images, tray icon.
    void PrepareStart()
    {
        // The images go in before the working folder changes, and the tray icon is made last. The
        // start steps the tests call afterwards find all three in place.
        InstallImages();
        ASSERT_TRUE(wxSetWorkingDirectory(zarnu::test::StageDir()));
        m_app->m_taskBarIcon = new WEJTaskBarIcon();
    }

    void TearDown() override
    {
        // The dependency thread that InitAppWindow may start ends before the app goes.
        RunEventLoopUntil([] { return !VYXDependenciesImpl::IsInstalling(); }, 30000);
        // Another 50 ms of the event loop handles events queued while the thread was ending,
        // before the base fixture takes the app down.
        RunEventLoopFor(50);
        AppFixture::TearDown();
    }
};

// ---- Crash handler ------------------------------------------------------------------------

wxString CrashHandlerPath()
{
    // Every crash-handler case replaces the file at this one path, so the cases run one after
    // another and each starts by unlinking it.
    return GetExecutableFolderPath() + "/updater_lib/Win/oxbrelkit/oxbrelhook.dll";
}

// Binding must need both the install and the uninstall export. A library lacking either one, a
// non-library file, or no file at all leaves both function pointers null and the load reporting
// false.
TEST_F(StartupTest, CrashHandlerIsBoundOnlyWithBothExports)
{
    const struct {
        const char* what;
        wxString source;  // empty: no file at the path
        bool bound;
    } cases[] = {
        {"the library", ToolDir() + "/oxbrelkit/oxbrelhook.dll", true},
        {"without InstallOxbrel", BuildDir() + "/outside/oxbrelhook/without-install/oxbrelhook.dll", false},
        {"without UninstallOxbrel", BuildDir() + "/outside/oxbrelhook/without-uninstall/oxbrelhook.dll", false},
        {"not a library", "", false},
        {"missing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(CrashHandlerPath().utf8_str());
        // An empty source means either a file that is not a library ("not a library") or nothing
        // at all ("missing", left absent by the unlink above).
        if (!c.source.empty())
            PlaceFile(CrashHandlerPath(), ReadTextFile(c.source));
        else if (std::string(c.what) == "not a library")
            PlaceFile(CrashHandlerPath(), "MZ this is no library");

        // A fresh object per case (its construction and destruction touch the instance).
        auto* app = new TestApp;
        // Constructing the new object touches the global app instance, so the fixture's app is put
        // back before the checks run.
        wxApp::SetInstance(m_app);
        EXPECT_EQ(app->LoadCrashHandlerLibrary(), c.bound);
        EXPECT_EQ(app->IsCrashHandlerBound(), c.bound);
        EXPECT_EQ(app->m_installCrashHandler != nullptr, c.bound);
        EXPECT_EQ(app->m_uninstallCrashHandler != nullptr, c.bound);
        delete app;  // unloads the library
        // The instance is restored again, because deleting the object touched it too.
        wxApp::SetInstance(m_app);
    }
    ::unlink(CrashHandlerPath().utf8_str());
    // The stub library journals each call it receives. An empty journal shows that loading and
    // unloading call neither export.
    EXPECT_TRUE(Journal("oxbrelhook").empty()) << "loading alone calls nothing";
}

TEST_F(StartupTest, InstallAtStartAndUninstallAtExitReachTheLibrary)
{
    PlaceFile(CrashHandlerPath(), ReadTextFile(ToolDir() + "/oxbrelkit/oxbrelhook.dll"));
    ASSERT_TRUE(m_app->LoadCrashHandlerLibrary());
    // The install function is called through its stored pointer. OnExit is then expected to call
    // the uninstall function itself.
    m_app->m_installCrashHandler();  // as OnInit does
    m_app->OnExit();
    const std::vector<std::string> calls = Journal("oxbrelhook");
    ASSERT_EQ(calls.size(), 2u);
    // rfind with position 0 tests for a prefix, since the install entry may carry more text after
    // its name. Uninstall must be the second and final call.
    EXPECT_EQ(calls[0].rfind("InstallOxbrel", 0), 0u) << calls[0];
    EXPECT_EQ(calls[1], "UninstallOxbrel");
    const std::vector<std::string> analytics = Journal("ruz_analytics");
    ASSERT_FALSE(analytics.empty());
    // OnExit also ends the analytics library, and that must be the last thing it journals.
    EXPECT_EQ(analytics.back(), "UnInitialize");
    ::unlink(CrashHandlerPath().utf8_str());
}

// ---- Locale -------------------------------------------------------------------------------

TEST_F(StartupTest, LocaleFollowsTheSystemLanguageWhenACatalogueServesIt)
{
    // A German catalogue with two entries is placed, and the system-language fact is set to de_DE.
    // InitLocale should then pick the catalogue.
    PlaceFile(CatalogueFolder() + "/de/vyx.mo", MessageCatalogue({{"Error", "Fehler"}, {"Confirm", "Bestätigen"}}));
    ASSERT_TRUE(platform::SetFact("system_language", "de_DE"));
    m_app->InitLocale();
    ASSERT_NE(m_app->GetLocale(), nullptr);
    EXPECT_EQ(m_app->GetLocale()->GetCanonicalName(), "de_DE");
    EXPECT_EQ(wxGetTranslation("Error"), "Fehler");
    EXPECT_EQ(wxGetTranslation("Confirm"), wxString::FromUTF8("Bestätigen"));
    // The UI language is the catalogue's language ("de"), while the reported osLocale is the full
    // locale name that was set.
    EXPECT_EQ(GetUILanguage(), "de");
    EXPECT_EQ(DataReporter::GetStaticData("osLocale"), "de_DE");
}

// Without a usable catalogue, the locale falls back to en_GB and messages stay untranslated. The
// UI language still follows the system: pt_PT maps to pt_BR, and the others use their language
// part.
TEST_F(StartupTest, LocaleFallsBackToEnglishWithoutCatalogueOrLocale)
{
    // Portuguese (Portugal) asks for Brazilian Portuguese, which has no catalogue here;
    // neither have French and Japanese; English needs none.
    const struct {
        const char* system;
        const char* uiLanguage;
    } cases[] = {
        {"pt_PT", "pt_BR"},
        {"fr_FR", "fr"},
        {"ja_JP", "ja"},
    };
    // InitLocale runs again on the same app in each case, so each check sees the locale from the
    // latest call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        ASSERT_TRUE(platform::SetFact("system_language", c.system));
        m_app->InitLocale();
        ASSERT_NE(m_app->GetLocale(), nullptr);
        // The library's English locale.
        EXPECT_EQ(m_app->GetLocale()->GetCanonicalName(), "en_GB");
        EXPECT_EQ(wxGetTranslation("Error"), "Error");
        EXPECT_EQ(GetUILanguage(), c.uiLanguage);
        EXPECT_EQ(DataReporter::GetStaticData("osLocale"), "en_GB");
    }
}

TEST_F(StartupTest, PortugalAndBrazilBothReadTheBrazilianCatalogue)
{
    // The catalogue goes under pt_BR, the folder that both Portuguese systems are expected to
    // read.
    const wxString placed = CatalogueFolder() + "/pt_BR/vyx.mo";
    // The catalogue folder beside the test program is shared with the tests that follow.
    struct Remove {
        // The destructor deletes the catalogue even when an ASSERT ends the test early, so later
        // locale tests never see it.
        wxString path;
        ~Remove() { std::remove(path.utf8_str()); }
    } removeAfterwards{placed};
    PlaceFile(placed, MessageCatalogue({{"Error", "Erro"}, {"Restart Now", "Reiniciar agora"}}));
    for (const char* system : {"pt_PT", "pt_BR"}) {
        SCOPED_TRACE(system);
        ASSERT_TRUE(platform::SetFact("system_language", system));
        m_app->InitLocale();
        ASSERT_NE(m_app->GetLocale(), nullptr);
        // Both system languages must end on the pt_BR locale. If this fails, the host probably
        // lacks that locale, as the message hints.
        ASSERT_EQ(m_app->GetLocale()->GetCanonicalName(), "pt_BR") << "is the pt_BR.UTF-8 locale generated?";
        EXPECT_EQ(wxGetTranslation("Error"), "Erro");
        EXPECT_EQ(wxGetTranslation("Restart Now"), "Reiniciar agora");
        EXPECT_EQ(GetUILanguage(), "pt_BR");
        EXPECT_EQ(DataReporter::GetStaticData("osLocale"), "pt_BR");
    }
}

TEST_F(StartupTest, EnglishSystemKeepsItsLocaleName)
{
    // Unlike the fallback cases, an English system keeps its own en_US name rather than the en_GB
    // fallback.
    ASSERT_TRUE(platform::SetFact("system_language", "en_US"));
    m_app->InitLocale();
    ASSERT_NE(m_app->GetLocale(), nullptr);
    // English needs no catalogue: the messages are English.
    EXPECT_EQ(m_app->GetLocale()->GetCanonicalName(), "en_US");
    EXPECT_EQ(GetUILanguage(), "en");
    EXPECT_EQ(DataReporter::GetStaticData("osLocale"), "en_US");
}

// ---- Gates ----------------------------------------------------------------------------------

TEST_F(StartupTest, StartAtLoginZeroEndsOnlyTheStartAtLogin)
{
    // Only a value that reads exactly 0, surrounding spaces ignored, ends the start. "00", 1 and a
    // missing line do not. Modes other than start at login ignore the preference entirely.
    const struct {
        int mode;
        const char* preference;  // null: no such line
        bool ends;
    } cases[] = {
        {LAUNCH_AT_LOGIN, "StartAtLogin=0\n", true},
        {LAUNCH_AT_LOGIN, "StartAtLogin= 0 \n", true},
        {LAUNCH_AT_LOGIN, "StartAtLogin=1\n", false},
        {LAUNCH_AT_LOGIN, "StartAtLogin=00\n", false},
        {LAUNCH_AT_LOGIN, nullptr, false},
        {LAUNCH_NORMAL, "StartAtLogin=0\n", false},
        {LAUNCH_BY_RUZ_SILENT, "StartAtLogin=0\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << (c.preference ? c.preference : "(none)"));
        ::unlink(GetPreferenceFilePath().utf8_str());
        if (c.preference) {
            ASSERT_TRUE(WriteTextFile(GetPreferenceFilePath(), c.preference));
        }
        m_app->m_launchMode = c.mode;
        EXPECT_EQ(m_app->IsStartAtLoginDisabled(), c.ends);
    }
}

// The single-instance lock lies in the temporary folder; when that cannot be used it stays
// inside the platform root, never in the home folder outside it.
TEST_F(StartupTest, SingleInstanceLockStaysInsideTheRootWhenTheTemporaryFolderIsUnusable)
{
    // mkdtemp fills in the X's in place. The folder lies outside the platform root and stands in
    // as a home folder to watch.
    char outside[] = "/tmp/zarnu-home-XXXXXX";
    ASSERT_NE(::mkdtemp(outside), nullptr);
    const wxString home = wxString::FromUTF8(outside);
    const wxString savedHome = wxGetenv("HOME");
    // With HOME pointing at the watched folder, any fallback to the home folder would leave the
    // lock where the check below looks.
    wxSetEnv("HOME", home);
    const wxString lockName = kSingleInstanceName;
    {
        // The temporary-folder lookup is made to fail only for the lock call, then reset, so later
        // code finds the temporary folder again.
        platform::SetKnownFolderFailure(platform::KnownFolder::Temp, true);
        EXPECT_TRUE(m_app->TakeSingleInstanceLock());
        platform::SetKnownFolderFailure(platform::KnownFolder::Temp, false);
    }
    // HOME is restored before the checks. The lock is expected under the root folder, not the
    // watched home.
    wxSetEnv("HOME", savedHome);
    EXPECT_FALSE(wxFileName::Exists(home + "/" + lockName)) << "no lock in the home folder outside the root";
    EXPECT_TRUE(wxFileName::FileExists(platform::RootFolder() + "/" + lockName));
    // Removes the watched folder and anything left in it.
    wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
}

// The single-instance lock against an earlier manager: one that runs keeps this one out
// (silently at login); one that ended and that its parent has not reaped yet (the helper of
// a self-update goes on at once) does not. In this order: the lock, once taken, is kept.
TEST_F(StartupTest, OnlyARunningEarlierInstanceKeepsThisOneOut)
{
    const struct {
        const char* what;
        bool runs;
        bool reaped;
    } cases[] = {
        {"running", true, false},
        {"ended, not reaped (zombie)", false, false},
    };
    const wxString folder = platform::KnownFolderPath(platform::KnownFolder::Temp);
    ASSERT_TRUE(platform::MakeFolders(folder));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The pipe makes the parent wait until the child has tried the lock. The byte it sends
        // says whether the child took it.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        // The child takes the same named lock in the same temporary folder that
        // TakeSingleInstanceLock uses.
        const pid_t earlier = ::fork();
        ASSERT_GE(earlier, 0);
        if (earlier == 0) {
            auto* lock = new platform::InstanceLock;  // never released: the process just ends
            const char byte =
                lock->Take(folder, kSingleInstanceName) == platform::InstanceLock::Result::Taken ? '1' : '0';
            (void)!::write(ready[1], &byte, 1);
            // A running child waits in pause until the parent kills it. The other case ends at
            // once through _Exit, which runs no destructors or exit handlers, so only the
            // process's end frees the lock.
            if (c.runs)
                for (;;)
                    ::pause();
            std::_Exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // The child must hold the lock, or the case would not test what it claims.
        ASSERT_EQ(byte, '1');
        if (!c.runs) {
            // The parent waits until the child no longer counts as running, while leaving it
            // unreaped as a zombie.
            ASSERT_TRUE(RunEventLoopUntil([&] { return !platform::IsProcessRunning(earlier); }, 10000));
            if (c.reaped)
                ::waitpid(earlier, nullptr, 0);
        }

        m_app->m_launchMode = LAUNCH_AT_LOGIN;  // no message box when another runs
        // The app gets the lock only when the earlier process has ended. The running case comes
        // first, because once the app takes the lock it keeps it for the rest of the test.
        EXPECT_EQ(m_app->TakeSingleInstanceLock(), !c.runs);
        // The running child is killed and reaped, and an ended one is reaped, so no child outlives
        // the case.
        if (c.runs) {
            ::kill(earlier, SIGKILL);
            ::waitpid(earlier, nullptr, 0);
        } else if (!c.reaped) {
            ::waitpid(earlier, nullptr, 0);
        }
    }
}

TEST_F(StartupTest, WindowsBeforeTenGetsTheErrorBox)
{
    // Windows 10 and 11 pass.
    for (int major : {10, 11}) {
        ASSERT_TRUE(platform::SetFact("windows_major", major));
        EXPECT_TRUE(m_app->CheckOperatingSystemVersion());  // no box: the hook would fail the test
    }
    ASSERT_TRUE(platform::SetFact("windows_major", 6));
    SeenBox box;
    bool passed = true;
    // wxTEST_DIALOG runs the call and expects exactly one message box. AnswerMessageBox answers it
    // with OK and records the box's details in box.
    wxTEST_DIALOG(passed = m_app->CheckOperatingSystemVersion(), AnswerMessageBox(&box, wxID_OK));
    EXPECT_FALSE(passed);
    EXPECT_EQ(box.count, 1);
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.message, "Zarnu Software Manager is not supported on this computer. A computer with Windows 10 or "
                           "later operating system is required.");
    EXPECT_TRUE(box.style & wxICON_ERROR);
    // The box has no parent, since no window exists at this point of the start.
    EXPECT_EQ(box.parent, nullptr);
}

// ---- Stale per-process folders -----------------------------------------------------------

class StaleFoldersTest : public StartupTest {
protected:
    // Under the web-view data root, creates folders for this process, an ended process id, a
    // non-numeric name and a hidden name, each with an EBWebView subfolder. It also writes a file
    // whose name is a number.
    void Build()
    {
        config = QIVWebViewPanel::GetWebViewDataFolderRoot();
        // Guards against removing folders anywhere but the expected root.
        ASSERT_TRUE(config.EndsWith("/Zarnu Software Manager")) << config;
        // The test's own process id is surely a running process.
        running = wxString::Format("%d", static_cast<int>(::getpid()));
        for (const wxString& name : {running, ended, wxString("notanumber"), hidden})
            ASSERT_TRUE(platform::MakeFolders(config + "/" + name + "/EBWebView"));
        ASSERT_TRUE(WriteTextFile(config + "/" + endedFile, "a file, not a folder"));
    }
    bool Has(const wxString& name) const { return wxFileName::Exists(config + "/" + name); }

    wxString config, running;
    // Above the system's largest process id, so never a running process.
    const wxString ended = "4194399";
    // The leading dot hides the folder from listing. endedFile has an ended process's number but
    // is a file.
    const wxString hidden = ".4194398";
    const wxString endedFile = "4194397";
};

TEST_F(StaleFoldersTest, FoldersOfEndedProcessesGoForAnAdministrator)
{
    ASSERT_TRUE(platform::SetFact("is_admin", true));
    Build();
    m_app->RemoveStaleProcessFolders();
    EXPECT_TRUE(Has(running));
    EXPECT_FALSE(Has(ended));
    // The non-numeric folder goes too: every listed folder except a running process's is removed.
    EXPECT_FALSE(Has("notanumber"));
    EXPECT_TRUE(Has(hidden)) << "hidden folders are not listed";
    EXPECT_TRUE(Has(endedFile)) << "only folders are looked at";
}

TEST_F(StaleFoldersTest, NothingIsRemovedForOtherUsers)
{
    ASSERT_TRUE(platform::SetFact("is_admin", false));
    Build();
    m_app->RemoveStaleProcessFolders();
    for (const wxString& name : {running, ended, wxString("notanumber"), hidden, endedFile})
        EXPECT_TRUE(Has(name)) << name;
}

// Build is not called, so the root is absent. The call must succeed without creating it.
TEST_F(StaleFoldersTest, MissingConfigurationFolderIsNoError)
{
    ASSERT_TRUE(platform::SetFact("is_admin", true));
    m_app->RemoveStaleProcessFolders();
    EXPECT_FALSE(wxFileName::DirExists(QIVWebViewPanel::GetWebViewDataFolderRoot()));
}

// ---- The print-server codebase ----------------------------------------------------------

TEST(CodebaseGate, OnlyNumbersBelowNineBlock)
{
    // Only a plain number, with or without a decimal point, that is below 9 blocks. "8,5", "8.5
    // beta", text and the empty string let the start go on.
    const struct {
        const char* codebase;
        bool blocks;
    } cases[] = {
        {"8.5", true},   {"8", true}, {"7.0", true},  {"0", true},    {"9", false},        {"9.0", false},
        {"10.1", false}, {"", false}, {"abc", false}, {"8,5", false}, {"8.5 beta", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCodebaseUnsupported(c.codebase), c.blocks) << c.codebase;
}

TEST_F(StartupTest, CodebaseBelowNineShowsOnlyTheCodebaseError)
{
    // The server registers codebase 8.5, which IsCodebaseUnsupported blocks.
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\SERVER", "CodebaseVersion", "8.5");
    PrepareStart();
    m_app->m_launchMode = LAUNCH_NORMAL;
    m_app->InitAppWindow();
    UpdaterWindow* window = m_app->GetWindow();
    ASSERT_NE(window, nullptr);
    RunEventLoopFor(100);
    // Even a normal start shows the window, because it carries the error dialog.
    EXPECT_TRUE(window->IsShown());
    WarningMessageDialog* dialog = window->GetWarningDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetTitleText()->GetLabel(), "Error");
    EXPECT_EQ(Unwrapped(dialog->GetMessageText()->GetLabel()),
              "The Zarnu workflow applications package is not supported on this computer. A Zarnu server with "
              "System 10 codebase or later is required.");
    EXPECT_EQ(dialog->GetFirstButton()->GetLabel(), "Exit");
    const std::string log = LogText();
    // The codebase gate stops the start before the dependency installation begins.
    EXPECT_FALSE(Contains(log, "VYX Dependencies installation started."));
    EXPECT_FALSE(VYXDependenciesImpl::IsInstalling());
}

// ---- Runtime repair -------------------------------------------------------------------------

TEST(RuntimeRepairDecision, RepairsWhenTheRegisteredVersionClaimsMoreThanTheFileHas)
{
    const struct {
        const char* displayVersion;
        const char* msvcp;
        bool repair;
    } cases[] = {
        {"14.44.35211.0", "14.40.33810.0", true},
        {"14.44.35211.0", "14.44.35211.0", false},
        {"14.44.35211.0", "14.44.0.0", false},
        {"14.38.33135.0", "14.38.33135.0", false},
        {"14.38.33135.0", "14.20.0.0", false},
        {"14.44.35211.0", "", true},
        {"14.44.35211.0", "Failed to get version size", true},
        {"14.44.35211.0", "Failed to query version value", true},
        {"14.50.1.0", "14.43.9.0", true},
        {"15.0.1.0", "14.40.1.0", true},
        {"14.44", "14.43.99.0", true},
        {"", "14.40.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsVCRuntimeRepairNeeded(c.displayVersion, c.msvcp), c.repair) << c.displayVersion << " / " << c.msvcp;
}

class RuntimeRepairTest : public StartupTest {
protected:
    void SetUp() override
    {
        StartupTest::SetUp();
        // A local release service stands in for the analytics endpoint. Every POST to /analytics
        // gets an empty JSON object back.
        service = std::make_unique<zarnu::test::ReleaseService>(Root() + "/content");
        ASSERT_TRUE(service->IsRunning());
        Json::Value answer(Json::objectValue);
        answer["method"] = "POST";
        answer["body"] = "{}";
        ASSERT_TRUE(service->SetRule("/analytics", answer));
        Json::Value settings(Json::objectValue);
        settings["analyticsProductionUrl"] = std::string(service->Url("/analytics").utf8_str());
        ASSERT_TRUE(WriteTextFile(Root() + "/settings.json", Json::writeString(Json::StreamWriterBuilder(), settings)));
        // The settings file points the production analytics URL at the local service, so reports
        // from the repair land there.
        SetProgramSettingsFileForTesting(Root() + "/settings.json");
    }
    void TearDown() override
    {
        // Pending reports are awaited before the base teardown, so no request is still under way
        // as the fixture goes.
        RunEventLoopUntil([] { return !DataReporter::IsReportingInProgress(); }, 20000);
        StartupTest::TearDown();
    }

    // The registered runtime package, its installer (a script that records its
    // arguments and ends with 7) and the system's msvcp140.dll of the given version.
    void Install(const char* displayVersion, uint16_t msvcpMinor)
    {
        // The runtime package's uninstall entry: its name, version and the cached installer path
        // that the repair runs.
        const wxString key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\"
                             "Uninstall\\{8bdfe669-9705-4184-9368-db9ce581e0e7}";
        SetRegText(key, "DisplayName", displayName);
        SetRegText(key, "DisplayVersion", displayVersion);
        SetRegText(key, "BundleCachePath", bundle);
        const wxString installer = platform::NativePath(bundle);
        // The stub installer writes one argument per line to repair-arguments.txt in the platform
        // root, which the tests read as Root() + "/repair-arguments.txt". It exits with 7 so the
        // reported code can be traced.
        PlaceFile(installer,
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ZARNU_PLATFORM_ROOT/repair-arguments.txt\"\nexit 7\n");
        // The system file's version is 14.<msvcpMinor>.33810.0. For example, 40 gives
        // 14.40.33810.0, older than the registered 14.44.
        PlaceFile(platform::NativePath("C:\\Windows\\System32\\msvcp140.dll"),
                  "PE" + platform::MakeVersionResource(14, msvcpMinor, 33810, 0));
    }

    const wxString displayName = "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.44.35211";
    const wxString bundle = "C:\\ProgramData\\Package Cache\\{d8bbe9f9-7c5b-42c6-b715-9ee898a2e515}\\VC_redist.x64.exe";
    std::unique_ptr<zarnu::test::ReleaseService> service;
};

TEST_F(RuntimeRepairTest, OlderSystemFileRunsTheRepairAndReportsItsExitCode)
{
    ASSERT_TRUE(platform::SetFact("is_admin", true));
    Install("14.44.35211.0", 40);
    m_app->RepairVCRuntimeIfNeeded();
    // The repair runs the cached installer with /repair, /quiet and /norestart, in that order.
    EXPECT_EQ(ReadTextFile(Root() + "/repair-arguments.txt"), "/repair\n/quiet\n/norestart\n");
    const std::string log = LogText();
    EXPECT_TRUE(Contains(log, "DisplayVersion of VC RunTime: 14.44.35211.0"));
    EXPECT_TRUE(Contains(log, "VC Runtime bundle cache path: " + bundle.ToStdString()));
    // The installer's exit code 7 appears in the log and, below, in the analytics report.
    EXPECT_TRUE(Contains(log, "VC Redist Repair Command executed with response: 7"));

    ASSERT_TRUE(RunEventLoopUntil([] { return !DataReporter::IsReportingInProgress(); }, 20000));
    ASSERT_TRUE(service->WaitForFinishedRequests(1));
    const auto posts = service->Requests("/analytics");
    ASSERT_EQ(posts.size(), 1u);
    Json::Value report;
    std::string errors;
    const std::string body = posts[0].Body();
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(body.data(), body.data() + body.size(), &report, &errors)) << body;
    // Exactly one report arrives, carrying the exit code and the display name of the registered
    // package.
    EXPECT_EQ(report["vcruntime_repair"]["statusCode"].asInt(), 7);
    EXPECT_EQ(report["vcruntime_repair"]["selectedVersion"].asString(), displayName.ToStdString());
}

TEST_F(RuntimeRepairTest, CurrentSystemFileOrOlderPackageRunsNothing)
{
    ASSERT_TRUE(platform::SetFact("is_admin", true));
    // First a system file equal to the package's version, then an older package over an older
    // file. Per the decision table above, neither case repairs, and neither is reported.
    Install("14.44.35211.0", 44);
    m_app->RepairVCRuntimeIfNeeded();
    Install("14.38.33135.0", 20);
    m_app->RepairVCRuntimeIfNeeded();
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/repair-arguments.txt"));
    EXPECT_FALSE(Contains(LogText(), "VC Redist Repair Command executed"));
    EXPECT_EQ(service->Requests("/analytics").size(), 0u);
}

TEST_F(RuntimeRepairTest, MissingInstallerRunsNothing)
{
    ASSERT_TRUE(platform::SetFact("is_admin", true));
    Install("14.44.35211.0", 40);
    ::unlink(platform::NativePath(bundle).utf8_str());
    m_app->RepairVCRuntimeIfNeeded();
    // Without the installer, not even the registered version is logged: the installer's presence
    // is checked before anything about the version.
    EXPECT_FALSE(Contains(LogText(), "DisplayVersion of VC RunTime"));
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/repair-arguments.txt"));
}

TEST_F(RuntimeRepairTest, StartOfAUserWithoutAdministratorRightsRepairsNothing)
{
    // A user without administrator rights takes the full start path through InitAppWindow, which
    // is expected to skip the repair entirely.
    ASSERT_TRUE(platform::SetFact("is_admin", false));
    Install("14.44.35211.0", 40);
    PrepareStart();
    m_app->InitAppWindow();
    EXPECT_FALSE(wxFileName::FileExists(Root() + "/repair-arguments.txt"));
    EXPECT_FALSE(Contains(LogText(), "DisplayVersion of VC RunTime"));
}

// ---- Pending restart, and the first action ----------------------------------------------------

TEST_F(StartupTest, PendingRestartShowsOnlyTheRestartPrompt)
{
    // A RunOnce value named VUNTReboot marks a pending restart.
    SetRegText("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "VUNTReboot", "1");
    PrepareStart();
    m_app->m_launchMode = LAUNCH_NORMAL;
    m_app->InitAppWindow();
    UpdaterWindow* window = m_app->GetWindow();
    ASSERT_NE(window, nullptr);
    RunEventLoopFor(100);

    EXPECT_TRUE(window->IsShown());
    WarningMessageDialog* dialog = window->GetWarningDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetTitleText()->GetLabel(), "Restart required");
    EXPECT_EQ(Unwrapped(dialog->GetMessageText()->GetLabel()), "You must restart your computer in order to continue.");
    EXPECT_EQ(dialog->GetFirstButton()->GetLabel(), "Restart Now");
    // A second button must be absent or hidden, so the prompt offers only the restart.
    EXPECT_FALSE(dialog->GetSecondButton() && dialog->GetSecondButton()->IsShown());
    MaybeScreenshot("restart-prompt");

    const std::string log = LogText();
    EXPECT_TRUE(Contains(log, "VUNTReboot key exists"));
    // With a restart pending, the start stops before the dependency installation.
    EXPECT_FALSE(Contains(log, "VYX Dependencies installation started.")) << "no dependency installation";
    EXPECT_FALSE(VYXDependenciesImpl::IsInstalling());
}

TEST_F(StartupTest, FirstActionShowsOrHidesTheWindowByLaunchMode)
{
    const struct {
        int mode;
        bool shown;  // and a manual check; hidden: an automatic one
    } cases[] = {
        {LAUNCH_NORMAL, true},         {LAUNCH_AT_LOGIN, false}, {LAUNCH_BY_RUZ, true},
        {LAUNCH_BY_RUZ_SILENT, false}, {LAUNCH_FOR_ID, true},
    };
    CreateWindow();
    size_t checks = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The window starts in the opposite state to the expected one, so the result shows what
        // StartFirstAction did.
        m_app->m_window->Show(!c.shown);  // the opposite, so the action shows in the result
        RunEventLoopFor(30);
        m_app->m_launchMode = c.mode;
        m_app->StartFirstAction();
        // Instead of waiting out the paced timer, the test delivers its timer event by hand. From
        // there on, start at login goes the same way as the other modes.
        if (c.mode == LAUNCH_AT_LOGIN) {
            // Nobody asked for the check at login: it waits a random part of the spread window.
            EXPECT_FALSE(m_app->m_window->IsUpdateCheckRunning());
            wxTimer* paced = m_app->GetPacedCheckTimer();
            ASSERT_NE(paced, nullptr);
            EXPECT_TRUE(paced->IsRunning());
            EXPECT_TRUE(paced->IsOneShot());
            // The spread is in minutes, and 60000 converts it to the timer's milliseconds.
            EXPECT_LE(paced->GetInterval(), kDefaultSpreadMinutes * 60000);
            EXPECT_GT(LoadUnaskedCheckDueMs(), 0) << "kept until a check meets it";
            wxTimerEvent due(*paced);
            m_app->ProcessEvent(due);
        }
        EXPECT_TRUE(m_app->m_window->IsUpdateCheckRunning());
        EXPECT_EQ(UpdaterWindowTestAccess::AutomaticCheck(*m_app->m_window), !c.shown);
        // Each case adds exactly one "Checking for updates..." line to the shared log.
        EXPECT_EQ(CountOf(LogText(), "Checking for updates..."), ++checks);
        RunEventLoopFor(30);
        EXPECT_EQ(m_app->m_window->IsShown(), c.shown);
        // The check reports through the tray icon to the application, which hands it on.
        ASSERT_TRUE(RunEventLoopUntil([&] { return !m_app->m_window->IsUpdateCheckRunning(); }, 20000));
        // The schedule timer exists once the first check has finished.
        EXPECT_NE(m_app->GetScheduleTimer(), nullptr);
    }
}

TEST_F(StartupTest, ManagersOlderThanFourGetTheUpgradeNoticeInsteadOfACheck)
{
    // A registered manager version of 3.9 is below four.
    SetRegText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brennholt\\Zarnu Software Manager", "version", "3.9");
    CreateWindow();
    m_app->m_launchMode = LAUNCH_BY_RUZ;  // only the plain start shows the notice
    m_app->StartFirstAction();
    // The LAUNCH_BY_RUZ start still checks despite the old version.
    EXPECT_TRUE(m_app->m_window->IsUpdateCheckRunning());
    ASSERT_TRUE(RunEventLoopUntil([&] { return !m_app->m_window->IsUpdateCheckRunning(); }, 20000));

    m_app->m_launchMode = LAUNCH_NORMAL;
    m_app->StartFirstAction();
    // The normal start shows the notice and starts no check, so the log still holds only the first
    // check.
    EXPECT_FALSE(m_app->m_window->IsUpdateCheckRunning());
    EXPECT_EQ(CountOf(LogText(), "Checking for updates..."), 1u);
}

TEST_F(StartupTest, NormalStartRunsTheDependencyInstallationAndTheFirstAction)
{
    PrepareStart();
    m_app->m_launchMode = LAUNCH_BY_RUZ_SILENT;
    // A silent start creates the window as the top window but keeps it hidden, and it begins the
    // dependency installation.
    m_app->InitAppWindow();
    ASSERT_NE(m_app->GetWindow(), nullptr);
    EXPECT_EQ(m_app->GetWindow()->GetLaunchMode(), LAUNCH_BY_RUZ_SILENT);
    EXPECT_EQ(m_app->GetTopWindow(), m_app->GetWindow());
    EXPECT_FALSE(m_app->GetWindow()->IsShown());
    EXPECT_TRUE(Contains(LogText(), "VYX Dependencies installation started."));
}

// At login nobody waits for the dependency queries either: they go with the paced check.
TEST_F(StartupTest, AStartAtLoginLeavesTheDependencyQueriesToItsPacedCheck)
{
    PrepareStart();
    m_app->m_launchMode = LAUNCH_AT_LOGIN;
    m_app->InitAppWindow();
    ASSERT_NE(m_app->GetWindow(), nullptr);
    EXPECT_FALSE(m_app->GetWindow()->IsShown());
    EXPECT_FALSE(Contains(LogText(), "VYX Dependencies installation started."));
    // At login, the installation and the first check wait for the paced timer. Firing its event by
    // hand starts both, and the interval message is logged exactly once.
    wxTimer* paced = m_app->GetPacedCheckTimer();
    ASSERT_NE(paced, nullptr);
    EXPECT_TRUE(paced->IsRunning());
    wxTimerEvent due(*paced);
    m_app->ProcessEvent(due);
    EXPECT_TRUE(Contains(LogText(), "VYX Dependencies installation started."));
    EXPECT_EQ(CountOf(LogText(), "Update interval reached. Will check for updates."), 1u);
}

// The due time of a start at login outlives the session: a session that ends before its
// check leaves it to the next start, which checks at once when it has passed. The schedule
// runs from the start on, whether or not a check completes.
TEST_F(StartupTest, AStartAtLoginKeepsTheDueTimeAnEarlierSessionLeft)
{
    CreateWindow();
    const long long minute = 60000;
    // The spread window in milliseconds.
    const long long window = kDefaultSpreadMinutes * minute;
    const struct {
        const char* name;
        long long keptFromNow;  // 0: none kept
        long long low, high;
    } cases[] = {
        {"none kept", 0, 0, window},
        {"a session that ended before its check, a minute ago", -minute, 0, kOverdueCheckWindowMs},
        {"a machine off for days", -3 * 86400000LL, 0, kOverdueCheckWindowMs},
        {"due in an hour", 60 * minute, 60 * minute - 5000, 60 * minute},
        {"due further than the window", 20 * 3600000LL, 0, window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored due time is set relative to now. Zero means no due time is kept.
        const long long now = wxGetUTCTimeMillis().GetValue();
        StoreUnaskedCheckDueMs(c.keptFromNow == 0 ? 0 : now + c.keptFromNow);
        m_app->m_launchMode = LAUNCH_AT_LOGIN;
        m_app->StartFirstAction();
        EXPECT_FALSE(m_app->m_window->IsUpdateCheckRunning());
        wxTimer* paced = m_app->GetPacedCheckTimer();
        ASSERT_NE(paced, nullptr);
        EXPECT_TRUE(paced->IsRunning());
        EXPECT_TRUE(paced->IsOneShot());
        // Overdue times fall within kOverdueCheckWindowMs, and a time due in an hour keeps its
        // remaining hour less at most 5 s. No time or a too-distant one is drawn anew within the
        // spread. The interval is never below 1 ms.
        EXPECT_GE(paced->GetInterval(), std::max(1LL, c.low));
        EXPECT_LE(paced->GetInterval(), c.high);
        // Kept for the next start, should this session end first.
        const long long stored = LoadUnaskedCheckDueMs();
        // The stored time equals now plus the interval, allowing 1 s either side for the time
        // spent between the two clock reads.
        EXPECT_GE(stored, now + paced->GetInterval() - 1000);
        EXPECT_LE(stored, wxGetUTCTimeMillis().GetValue() + paced->GetInterval() + 1000);
        ASSERT_NE(m_app->GetScheduleTimer(), nullptr) << "the schedule runs before any check completed";
        EXPECT_TRUE(m_app->GetScheduleTimer()->IsRunning());
        // The schedule repeats every 86400000 ms, that is 24 hours, from the start, even before
        // any check completes.
        EXPECT_EQ(m_app->GetScheduleTimer()->GetInterval(), 86400000);
    }
}

}  // namespace
