/*
 * Unit tests for the Product record and UpdateCheckResult, using GoogleTest. Local helpers build a
 * parent record and a patch record whose fields all differ, so ExpectPatchAnswers can tell whether
 * a parent's getters answer from its linked patch. Parameterised suites run version splitting,
 * update classification and display text through tables of cases. Each table has a PrintTo for
 * readable failure output and a CaseName-built test name. Other tests check shared ownership of
 * the linked patch, whole-value reads of guarded text fields under concurrent writes, and the copy
 * rules of installation details that are made only on first edit.
 */
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CaseNames.h"
#include "ModelTestHelpers.h"
#include "Product.h"
#include "WEJIds.h"

using modeltest::Utf8;

// Everything below is local to this file: test types of other files may share names.
namespace {

namespace {

// Patch record whose six fields each differ from MakeParent's, so any getter's answer shows which
// of the two records it came from.
Product MakePatch()
{
    Product patch;
    patch.SetMd5(wxS("0123456789abcdef0123456789abcdef"));
    patch.SetSize(wxS("4096"));
    patch.SetUrl(wxS("http://127.0.0.1/patch/ABCSP.exe"));
    patch.SetConfigUrl(wxS("http://127.0.0.1/patch/config.xml"));
    patch.SetPackageFileName(wxS("ABCSP.exe"));
    patch.SetReleaseNotesUrl(wxS("http://127.0.0.1/patch/notes"));
    return patch;
}

// Parent record with its own values for the same six fields as MakePatch, plus a short name that
// the patch record lacks.
Product MakeParent()
{
    Product product;
    product.SetShortName(wxS("ABC"));
    product.SetMd5(wxS("ffffffffffffffffffffffffffffffff"));
    product.SetSize(wxS("1"));
    product.SetUrl(wxS("http://127.0.0.1/ABC.exe"));
    product.SetConfigUrl(wxS("http://127.0.0.1/config.xml"));
    product.SetPackageFileName(wxS("ABC.exe"));
    product.SetReleaseNotesUrl(wxS("http://127.0.0.1/notes"));
    return product;
}

// Checks the six fields that a record with a linked and flagged patch is expected to forward to
// it; it also passes on the patch record itself.
void ExpectPatchAnswers(const Product& product)
{
    EXPECT_EQ(product.GetMd5(), wxS("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(product.GetSize(), wxS("4096"));
    EXPECT_EQ(product.GetUrl(), wxS("http://127.0.0.1/patch/ABCSP.exe"));
    EXPECT_EQ(product.GetConfigUrl(), wxS("http://127.0.0.1/patch/config.xml"));
    EXPECT_EQ(product.GetPackageFileName(), wxS("ABCSP.exe"));
    EXPECT_EQ(product.GetReleaseNotesUrl(), wxS("http://127.0.0.1/patch/notes"));
}

}  // namespace

// Pins the starting values of a default-constructed Product, InstallationDetails,
// ProductMasterNode and InstallReportEntry, so a changed default in any of them fails here.
TEST(ProductDefaults, NewRecordHasTheDocumentedDefaults)
{
    const Product p;
    EXPECT_TRUE(p.IsUiVisible());
    EXPECT_EQ(p.GetInstalledPatchKind(), PATCH_KIND_NONE);
    EXPECT_EQ(p.GetPackageId(), 0);
    EXPECT_EQ(p.GetWorkflow(), WORKFLOW_UP_TO_DATE);
    EXPECT_EQ(p.GetDownloadState(), DOWNLOAD_STATE_NONE);
    EXPECT_EQ(p.GetInstallState(), INSTALL_STATE_NONE);
    EXPECT_FALSE(p.HasPatch());
    EXPECT_FALSE(p.GetLinkedPatch());
    EXPECT_FALSE(p.IsRowCreated());
    EXPECT_FALSE(p.IsDifferentialPatch());
    EXPECT_FALSE(p.CanUninstallSeparately());
    EXPECT_FALSE(p.IsNotificationDisabled());
    EXPECT_EQ(p.GetNotifyUpdateFlags(), 0);
    EXPECT_EQ(p.IsExtension(), 0);
    // Each text field listed must start empty; the initializer list holds copies of the getters'
    // results.
    for (const wxString& text :
         {p.GetDisplayName(), p.GetMd5(), p.GetSize(), p.GetUrl(), p.GetName(), p.GetShortName(),
          p.GetInstalledVersion(), p.GetAvailableVersion(), p.GetDownloadFolder(), p.GetModuleRegistryPath(),
          p.GetLaunchPath(), p.GetDependentProduct(), p.GetInfoHeading()})
        EXPECT_TRUE(text.empty());
    EXPECT_TRUE(p.GetInfoShortDescriptions().empty());
    EXPECT_TRUE(p.GetInfoHighlights().empty());
    EXPECT_TRUE(p.GetInfoItemOrder().empty());
    EXPECT_TRUE(p.GetAdditionalInfo().empty());

    // No definition is held yet, but GetInstallationDetails still answers with a full default one,
    // including a non-empty installed-by value.
    EXPECT_FALSE(p.HasInstallationDetails());
    const InstallationDetails details = p.GetInstallationDetails();
    EXPECT_EQ(details.m_installedBy, wxS("VYX"));
    EXPECT_EQ(details.m_systemRestart, RESTART_NONE);
    EXPECT_FALSE(details.m_writeVersionRegistry);
    EXPECT_TRUE(details.m_executables.empty());
    EXPECT_TRUE(details.m_installerFlags.empty());

    const ProductMasterNode node;
    EXPECT_TRUE(node.m_uiVisible);
    EXPECT_FALSE(node.m_isPatch);
    EXPECT_EQ(node.m_extension, 0);

    const InstallReportEntry entry;
    EXPECT_TRUE(entry.m_status.empty());
    EXPECT_FALSE(entry.m_patchIsUpdate);
}

TEST(ProductDefaults, NewCheckResultHasInvalidTimeEmptyListAndStateZero)
{
    const UpdateCheckResult result;
    // The default check time is the bit pattern with only the top bit set, which is the most
    // negative int64_t, and IsCheckTimeValid must report it as invalid.
    EXPECT_EQ(result.GetCheckTime(), static_cast<int64_t>(0x8000000000000000ULL));
    EXPECT_FALSE(result.IsCheckTimeValid());
    EXPECT_TRUE(result.GetProducts().empty());
    EXPECT_EQ(result.GetState(), 0);
    EXPECT_FALSE(result.GetQivInstall());
}

TEST(ProductDefaults, SharedIdsKeepTheirNumbers)
{
    // Literal numbers make any renumbering of these shared constants fail this test.
    EXPECT_EQ(ID_MANAGER_PACKAGE, 6043);
    EXPECT_EQ(ID_DOWNLOAD_PACKAGE, 6029);
    EXPECT_EQ(ID_UPDATE_CHECK_COMPLETED, 6056);
    EXPECT_EQ(ID_INSTALL_DEPENDENCIES, 6070);
    EXPECT_EQ(ID_DOWNLOAD_RETRY_TIMER, 6005);
    EXPECT_EQ(ROW_STATE_WAITING, 3);
    EXPECT_EQ(LAUNCH_AFTER_SELF_UPDATE, 5);
    EXPECT_EQ(DOWNLOAD_STATUS_PAUSED_FOR_EXIT, -4);
}

// Copy construction and copy assignment must both share the patch through m_linkedPatch, and the
// patch must live until the last record holding it is gone.
TEST(ProductPatch, CopiesShareTheLinkedPatchAndOutliveTheOriginal)
{
    auto original = std::make_unique<Product>(MakeParent());
    original->SetLinkedPatch(MakePatch());
    ASSERT_TRUE(original->HasPatch());
    ExpectPatchAnswers(*original);

    Product copy = *original;
    Product assigned;
    assigned = *original;
    EXPECT_EQ(copy.GetLinkedPatch().get(), original->GetLinkedPatch().get()) << "a copy shares, never clones";
    EXPECT_EQ(assigned.m_linkedPatch.get(), original->m_linkedPatch.get());
    // Three owners at this point: original, copy and assigned.
    EXPECT_EQ(copy.m_linkedPatch.use_count(), 3);

    // The weak_ptr observes the patch without keeping it alive, so expired() shows exactly when
    // the last owning record lets go.
    std::weak_ptr<const Product> watch = original->m_linkedPatch;
    original.reset();
    ExpectPatchAnswers(copy);
    ExpectPatchAnswers(assigned);
    // Replacing copy leaves assigned as the only owner, so the patch must still be alive.
    copy = Product();
    EXPECT_FALSE(watch.expired());
    assigned = Product();
    EXPECT_TRUE(watch.expired()) << "the patch is released with its last holder";
}

TEST(ProductPatch, ClearedFlagAnswersFromTheProductItself)
{
    Product p = MakeParent();
    p.SetLinkedPatch(MakePatch());
    // Forwarding follows the HasPatch flag, not the mere presence of a link: once the flag is
    // cleared, the getters answer from the parent's own values.
    p.SetHasPatch(false);
    EXPECT_TRUE(p.GetLinkedPatch()) << "the link stays";
    EXPECT_EQ(p.GetMd5(), wxS("ffffffffffffffffffffffffffffffff"));
    EXPECT_EQ(p.GetPackageFileName(), wxS("ABC.exe"));
    EXPECT_EQ(p.GetReleaseNotesUrl(), wxS("http://127.0.0.1/notes"));
}

// Eight threads each own a captured copy and make 200 more from it, so the patch's shared count
// rises and falls concurrently; it must reach zero only when the parent also goes at the end of
// the scope.
TEST(ProductPatch, CopiesReleasedOnManyThreadsFreeThePatchOnce)
{
    std::weak_ptr<const Product> watch;
    {
        Product parent = MakeParent();
        parent.SetLinkedPatch(MakePatch());
        watch = parent.m_linkedPatch;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([copy = parent]() mutable {
                for (int i = 0; i < 200; ++i) {
                    Product again = copy;
                    // SetLinkedPatch also sets the patch flag, as the first patch test asserts, so
                    // every copy answers with MakePatch's size.
                    EXPECT_EQ(again.GetSize(), wxS("4096"));
                }
            });
        for (auto& t : threads)
            t.join();
        // All workers are joined, but parent still holds the patch inside this scope.
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(ProductPatch, PatchShortName)
{
    Product p;
    p.SetShortName(wxS("ABC"));
    // The patch short name is the short name plus a suffix chosen by the differential flag: ABC
    // gives ABCSP, and ABCDU once the patch is differential.
    EXPECT_EQ(p.GetPatchShortName(), wxS("ABCSP"));
    p.SetDifferentialPatch(true);
    EXPECT_EQ(p.GetPatchShortName(), wxS("ABCDU"));
}

// Each call ORs in the bit of every flag name found in the text and never clears earlier bits:
// MAJOR and BUILD give 5, MINOR adds 2 for 7, empty text adds nothing, and DISABLE found inside
// other text adds 8 for 15.
TEST(ProductNotifyFlags, BitsAccumulateAndNeverClear)
{
    Product p;
    p.SetNotifyUpdateFlags(wxS("NOTIFY_UPDATE_MAJOR,NOTIFY_UPDATE_BUILD"));
    EXPECT_EQ(p.GetNotifyUpdateFlags(), 5);
    p.SetNotifyUpdateFlags(wxS("NOTIFY_UPDATE_MINOR"));
    EXPECT_EQ(p.GetNotifyUpdateFlags(), 7);
    p.SetNotifyUpdateFlags(wxString());
    EXPECT_EQ(p.GetNotifyUpdateFlags(), 7);
    p.SetNotifyUpdateFlags(wxS("xxNOTIFY_UPDATE_DISABLExx notify_update_major"));
    EXPECT_EQ(p.GetNotifyUpdateFlags(), 15) << "found anywhere, with case";
}

// One SplitVersion case: the input text and the parts expected to be appended, in order.
struct SplitCase {
    const char* text;
    std::vector<const char*> parts;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case as its quoted
// text rather than as raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class SplitVersionTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitVersionTest, AppendsParts)
{
    // The array starts with one entry, so the test also shows that SplitVersion appends rather
    // than replaces.
    wxArrayString parts;
    parts.Add(wxS("kept"));
    Product::SplitVersion(wxString::FromUTF8(GetParam().text), parts);
    ASSERT_EQ(parts.size(), GetParam().parts.size() + 1) << GetParam().text;
    EXPECT_EQ(parts[0], wxS("kept"));
    for (size_t i = 0; i < GetParam().parts.size(); ++i)
        EXPECT_EQ(Utf8(parts[i + 1]), GetParam().parts[i]) << GetParam().text << " part " << i;
}

// Splitting is on dots. The cases keep inner and leading empty parts and drop a trailing one, and
// a text of only dots, or no text at all, gives no parts: "7..2." yields 7, empty, 2.
INSTANTIATE_TEST_SUITE_P(Cases, SplitVersionTest,
                         ::testing::Values(SplitCase{"7..2.", {"7", "", "2"}}, SplitCase{"", {}}, SplitCase{"...", {}},
                                           SplitCase{".5", {"", "5"}}, SplitCase{"1.2.3.4", {"1", "2", "3", "4"}},
                                           SplitCase{"10", {"10"}}),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.text}); });

// One classification case: the versions before and after, and which of the three update kinds are
// expected to hold.
struct UpdateKindCase {
    const char* installed;
    const char* available;
    bool major;
    bool minor;
    bool build;
};

void PrintTo(const UpdateKindCase& c, std::ostream* os)
{
    *os << c.installed << " to " << c.available;
}

class UpdateKindTest : public ::testing::TestWithParam<UpdateKindCase> {};

// Each case sets both versions on a fresh record and checks all three kinds, so only the expected
// kinds may hold.
TEST_P(UpdateKindTest, Classifies)
{
    const UpdateKindCase& c = GetParam();
    Product p;
    p.SetInstalledVersion(c.installed);
    p.SetAvailableVersion(c.available);
    EXPECT_EQ(p.IsMajorUpdate(), c.major) << c.installed << " -> " << c.available;
    EXPECT_EQ(p.IsMinorUpdate(), c.minor) << c.installed << " -> " << c.available;
    EXPECT_EQ(p.IsBuildUpdate(), c.build) << c.installed << " -> " << c.available;
}

// The table compares parts as numbers. A major update shows in the first two parts, a minor one in
// the third and a build one in the fourth. Minor and build need four parts, major needs two, and a
// drop in an earlier part makes every kind false.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateKindTest,
                         ::testing::Values(UpdateKindCase{"3.1.0.5", "3.1.0.7", false, false, true},
                                           UpdateKindCase{"3.9", "3.10", true, false, false},      // 10 > 9 as numbers
                                           UpdateKindCase{"3.1.2", "3.1.3", false, false, false},  // fewer than 4 parts
                                           UpdateKindCase{"4.5.0.0", "5.0.0.0", true, false, false},
                                           UpdateKindCase{"5.3.0.0", "5.3.1.0", false, true, false},
                                           UpdateKindCase{"5.3.1.0", "5.3.1.0", false, false, false},
                                           // Downgrades are no updates of any kind, even when a later part grows.
                                           UpdateKindCase{"5.3", "4.5", false, false, false},
                                           UpdateKindCase{"5.3.0.0", "4.9.0.0", false, false, false},
                                           UpdateKindCase{"5.3.2.0", "5.2.9.0", false, false, false},
                                           UpdateKindCase{"5.3.2.1", "5.3.1.9", false, false, false},
                                           UpdateKindCase{"", "5.0", false, false, false},
                                           UpdateKindCase{"5", "6", false, false, false}),
                         [](const auto& info) {
                             return zarnu::test::CaseName(info.index, {info.param.installed, info.param.available});
                         });  // fewer than 2 parts

// One display case: installed version, installed patch number and kind, offered version, service
// pack, offered patch number, differential flag, and the two expected texts.
struct VersionTextCase {
    const char* installed;
    const char* installedPatch;
    int patchKind;
    const char* available;
    const char* spVersion;
    const char* availablePatch;
    bool differential;
    const char* installedText;
    const char* availableText;
};

void PrintTo(const VersionTextCase& c, std::ostream* os)
{
    *os << "installed " << c.installed << " patch " << c.installedPatch << " kind " << c.patchKind << ", offered "
        << c.available << " sp " << c.spVersion << " patch " << c.availablePatch
        << (c.differential ? " differential" : "");
}

class VersionTextTest : public ::testing::TestWithParam<VersionTextCase> {};

TEST_P(VersionTextTest, FormatsForDisplay)
{
    const VersionTextCase& c = GetParam();
    Product p;
    p.SetInstalledVersion(c.installed);
    p.SetInstalledPatchVersion(c.installedPatch);
    p.SetInstalledPatchKind(c.patchKind);
    p.SetAvailableVersion(c.available);
    p.SetSpVersion(c.spVersion);
    p.SetAvailablePatchVersion(c.availablePatch);
    p.SetDifferentialPatch(c.differential);
    EXPECT_EQ(Utf8(p.GetInstalledVersionText()), c.installedText);
    EXPECT_EQ(Utf8(p.GetAvailableVersionText()), c.availableText);
}

// In the rows, a kind-0 installed patch adds SP and its number, while kind 1 or an empty number
// adds nothing. An offered service pack adds SP to the offered version. An offered patch number
// shows the installed version with that patch's SP instead. A differential patch shows the offered
// patch number alone and drops the installed SP.
INSTANTIATE_TEST_SUITE_P(Cases, VersionTextTest,
                         ::testing::Values(VersionTextCase{"3.1", "", 2, "3.2", "", "", false, "3.1", "3.2"},
                                           VersionTextCase{"3.1", "2", 0, "3.2", "1", "", false, "3.1 SP2", "3.2 SP1"},
                                           VersionTextCase{"3.1", "2", 1, "3.2", "", "", false, "3.1",
                                                           "3.2"},  // an update patch is not shown
                                           VersionTextCase{"3.1", "2", 0, "3.2", "1", "4", false, "3.1 SP2", "3.1 SP4"},
                                           VersionTextCase{"3.1", "2", 0, "9.9", "7", "12", true, "3.1", "12"}),
                         [](const auto& info) {
                             return zarnu::test::CaseName(info.index,
                                                          {info.param.installed, info.param.installedPatch,
                                                           info.param.available, info.param.availablePatch});
                         });

// Each setter appends its kind code to the item order in call order, from 0 for the heading to 5
// for a highlight link; a second heading replaces the text but still appends another 0.
TEST(ProductInfoItems, SettersRecordTheKindInArrivalOrder)
{
    Product p;
    p.SetInfoHeading(wxS("first"));
    p.AddInfoShortDescription(wxS("short"));
    p.AddInfoHighlight(wxS("high"));
    p.SetInfoHeadingLink(wxS("http://h"));
    p.AddInfoShortDescriptionLink(wxS("http://s"));
    p.AddInfoHighlightLink(wxS("http://l"));
    p.SetInfoHeading(wxS("second"));
    EXPECT_EQ(p.GetInfoHeading(), wxS("second"));
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 0};
    EXPECT_EQ(p.GetInfoItemOrder(), expected);
    // The getter and the member hold the same sequence.
    EXPECT_EQ(p.m_infoItemOrder, expected);
    EXPECT_EQ(p.GetInfoHighlights().size(), 1u);
    EXPECT_EQ(p.GetInfoHighlightLinks()[0], wxS("http://l"));
}

// Setting a key twice keeps only the later value, and changes made to the map returned by
// GetAdditionalInfo do not reach the record.
TEST(ProductAdditionalInfo, InsertsOrReplacesAndHandsOutACopy)
{
    Product p;
    p.SetAdditionalInfo(wxS("MODEL"), wxS("A"));
    p.SetAdditionalInfo(wxS("MODEL"), wxS("A, B"));
    StringMap copy = p.GetAdditionalInfo();
    copy[wxS("MODEL")] = wxS("changed");
    // Indexing the returned map inserts nothing into the record.
    EXPECT_EQ(p.GetAdditionalInfo()[wxS("MODEL")], wxS("A, B"));
}

// The reference returned by AddProduct must keep one address through 1000 further additions, and
// both lookups must return that same pointer, so the list's growth must not move its records.
TEST(ProductCheckResult, RecordsKeepTheirAddressWhileTheListGrows)
{
    UpdateCheckResult result;
    Product first;
    first.SetPackageId(6082);
    first.SetShortName(wxS("FIRST"));
    Product* kept = &result.AddProduct(first);
    for (int i = 0; i < 1000; ++i) {
        Product p;
        p.SetPackageId(7000 + i);
        result.AddProduct(p);
    }
    EXPECT_EQ(kept, result.FindProductByPackageId(6082));
    EXPECT_EQ(kept, result.FindProductByShortName(wxS("FIRST")));
    EXPECT_EQ(kept->GetShortName(), wxS("FIRST"));
    // An unknown package ID gives nullptr.
    EXPECT_EQ(result.FindProductByPackageId(1), nullptr);

    // Copying the result makes new records, so a lookup in the copy gives a different address.
    const UpdateCheckResult copy = result;
    ASSERT_NE(copy.FindProductByPackageId(6082), nullptr);
    EXPECT_NE(copy.FindProductByPackageId(6082), kept) << "a copied result owns its own records";
}

// The window reads while the download and installer threads write: every read must see
// one whole value that was written, never a torn one.
TEST(ProductSharing, ThreadFieldsReadWholeValuesWhileWritten)
{
    Product p;
    const wxString a = wxS("1.0");
    const wxString b = wxS("22.33.44.55-a-much-longer-version-text-that-needs-its-own-buffer");
    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    // The writer alternates a short and a long text, so a read that mixed the two buffers would
    // match neither; it also cycles the download state and the workflow.
    std::thread writer([&] {
        for (long i = 0; !stop; ++i) {
            const wxString& v = (i % 2) ? a : b;
            p.SetInstalledVersion(v);
            p.SetDownloadFolder(v);
            p.SetModuleRegistryPath(v);
            p.SetDownloadState(i % 2 ? DOWNLOAD_STATE_DOWNLOADING : DOWNLOAD_STATE_DOWNLOADED);
            p.SetWorkflow(static_cast<int>(i % 3));
            ++writes;
        }
    });
    // Reads begin only after one complete round of writes, so from then on each field holds a or
    // b.
    while (writes == 0)
        std::this_thread::yield();
    for (int read = 0; read < 20000; ++read) {
        const wxString version = p.GetInstalledVersion();
        const wxString folder = p.GetDownloadFolder();
        // Copying the record reads its guarded fields as well, so the copy constructor is also
        // exercised under concurrent writes.
        const Product copy = p;
        const wxString copied = copy.GetModuleRegistryPath();
        const int state = p.GetDownloadState();
        const bool whole = (version == a || version == b) && (folder == a || folder == b) &&
                           (copied == a || copied == b) &&
                           (state == DOWNLOAD_STATE_DOWNLOADING || state == DOWNLOAD_STATE_DOWNLOADED);
        // The writer is stopped and joined before FAIL returns from the test, because destroying a
        // joinable std::thread calls std::terminate.
        if (!whole) {
            stop = true;
            writer.join();
            FAIL() << "torn read at " << read << ": " << Utf8(version) << " | " << Utf8(folder) << " | "
                   << Utf8(copied);
        }
    }
    stop = true;
    writer.join();
    // This only proves the writer ran; the count varies from run to run.
    EXPECT_GT(writes.load(), 0);
}

// A field's lock is one of a set shared by the process: a record keeps no lock of its own,
// and copying one field into another that shares its lock never waits on itself.
TEST(ProductSharing, FieldsShareLocksWithoutHoldingTwo)
{
    // Equal sizes show that a guarded field stores no lock of its own beside its text.
    EXPECT_EQ(sizeof(GuardedText), sizeof(CompactText));
    std::vector<GuardedText> fields(200);
    size_t first = 0, second = 0;
    // Looks for the first field that LockOf maps to the same lock as field 0; with 200 fields over
    // a fixed set of locks, such a field is expected to exist.
    for (size_t i = 1; i < fields.size() && second == 0; ++i)
        if (&GuardedText::LockOf(&fields[i]) == &GuardedText::LockOf(&fields[0]))
            second = i;
    ASSERT_NE(second, 0u) << "200 fields over a fixed set of locks: two share one";
    fields[second].Set(wxS("shared lock"));
    fields[first] = fields[second];  // would deadlock if both locks were held at once
    EXPECT_EQ(fields[first].Get(), wxS("shared lock"));
    // Copy construction goes through the same shared lock as assignment.
    const GuardedText copied(fields[first]);
    EXPECT_EQ(copied.Get(), wxS("shared lock"));
}

// The package definition is held only by a record being installed: a record without one
// reads the defaults, editing makes it, and each copy of the record owns its own.
TEST(ProductInstallationDetails, HeldOnlyOnceEditedAndCopiedWithTheRecord)
{
    // Before any edit, reads return default values and do not make a definition.
    Product p;
    EXPECT_FALSE(p.HasInstallationDetails());
    EXPECT_EQ(p.GetInstallationDetails().m_installedBy, wxS("VYX"));
    EXPECT_FALSE(p.HasInstallationDetails()) << "reading does not make one";

    // EditInstallationDetails makes the definition on first use and returns a reference that later
    // calls reach again.
    InstallationDetails& details = p.EditInstallationDetails();
    details.m_targetPath = wxS("%ProgramFiles%\\Zarnu");
    details.m_installerFlags[wxS("install_status_path")] = wxS("HKLM\\Status");
    ExecutableEntry entry;
    entry.m_path = wxS("setup.exe");
    details.m_executables.push_back(entry);
    EXPECT_TRUE(p.HasInstallationDetails());
    EXPECT_EQ(&p.EditInstallationDetails(), &details) << "editing again reaches the same definition";

    // The copy gets its own definition: editing it leaves p's target path unchanged, while the
    // flags and executables have come across.
    Product copy = p;
    copy.EditInstallationDetails().m_targetPath = wxS("elsewhere");
    EXPECT_EQ(p.GetInstallationDetails().m_targetPath, wxS("%ProgramFiles%\\Zarnu"));
    EXPECT_EQ(copy.GetInstallationDetails().m_installerFlags.at(wxS("install_status_path")), wxS("HKLM\\Status"));
    ASSERT_EQ(copy.GetInstallationDetails().m_executables.size(), 1u);

    Product assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetInstallationDetails().m_targetPath, wxS("elsewhere"));
    // Assigning a default record drops the held definition and leaves copy's definition untouched.
    assigned = Product();
    EXPECT_FALSE(assigned.HasInstallationDetails()) << "assigning a record without one drops it";
    EXPECT_EQ(copy.GetInstallationDetails().m_targetPath, wxS("elsewhere"));
}

}  // namespace
