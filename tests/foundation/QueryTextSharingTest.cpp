// The query text that goes with every release-service query lists the installed packages,
// and a check sends it with the query of every catalogue product: the queries share the
// one text made, instead of a copy (wide and narrow) per product, which made the cost of
// each product grow with the installed packages. Counted through the allocations of the
// text's size that the queries make.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <sys/stat.h>

#include <json/value.h>

#include "ConfigData.h"
#include "NurvStandIn.h"
#include "Product.h"
#include "StagedProgram.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WaitUntil.h"
#include "WEJDataReporter.h"
#include "WEJUpdateCheckUtility.h"
#include "ZarnuServersScanner.h"
#include "platform/Registry.h"

namespace {

// Allocations of at least g_countFrom bytes while counting is on (this binary's operator
// new, which the stand-in library's allocations reach too).
std::atomic<size_t> g_countFrom{0};
std::atomic<int> g_counted{0};

// Apart, so that a debugger can stop at a counted allocation.
[[gnu::noinline]] void CountAllocation()
{
    g_counted.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void* operator new(std::size_t size)
{
    const size_t from = g_countFrom.load(std::memory_order_relaxed);
    if (from != 0 && size >= from)
        CountAllocation();
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

const wxString kPackages = "HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package";

class QueryTextSharingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarnu::test::UseStagedToolLibraries();
        SetRUZSharedServicesPathForTesting(zarnu::test::StageDir() + "/RUZSharedServices.dll");
        DataReporter::SetStaticData("instanceId", "0123456789abcdef0123456789abcdef");
    }
};

}  // namespace

TEST_F(QueryTextSharingTest, QueriesOfManyProductsShareTheOneQueryText)
{
    // Installed packages make the text long: each adds "shortname:version,".
    platform::RegKey packages(kPackages);
    ASSERT_TRUE(packages.Create(true));
    for (int i = 0; i < 60; ++i) {
        platform::RegKey key(kPackages + wxString::Format("\\Zarnu Package %d", i));
        ASSERT_TRUE(key.Create(true));
        ASSERT_TRUE(key.SetValue("short_name", wxString::Format("SHORTNAME%d", i)));
        ASSERT_TRUE(key.SetValue("version", wxString("10.20.30.40")));
    }
    Json::Value records;
    for (int i = 0; i < 20; ++i)
        records["products"][std::to_string(5000 + i)].append(
            zarnu::test::NurvRecord("2.0", "Zarnu Tool", "", "SHORT_NAME=tl" + std::to_string(i),
                                    "http://127.0.0.1:1/c.xml", {"http://127.0.0.1:1/p.exe"}));
    zarnu::test::WriteNurvRecords(records);
    // Both files as a check finds them, settled: a file changed within the last moment (its
    // change time closer than the file system's time step) is read again at each look.
    const auto settled = [] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        for (const char* file : {"/registry/HKLM.hive", "/nurv/records.json"}) {
            struct stat status {};
            if (::stat((zarnu::test::Root() + file).utf8_str(), &status) != 0)
                return false;
            const timespec& changed = status.st_ctim.tv_sec > status.st_mtim.tv_sec ? status.st_ctim : status.st_mtim;
            if (now.tv_sec - changed.tv_sec < 3)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(zarnu::test::WaitUntil(settled, 10000));

    const auto shared = CurrentAdditionalData(false);
    ASSERT_GT(shared->narrow.size(), 1000u);
    EXPECT_EQ(shared->narrow, std::string(BuildAdditionalData(false).utf8_str()));
    EXPECT_EQ(CurrentAdditionalData(false), shared) << "nothing changed: the same text, not a new one";

    // One query first: the library keeps its own buffers from then on.
    Product first;
    ASSERT_EQ(GetUpdateInfo(first, "5000", wxString(), false, "0.0.0.0"), 1);
    ASSERT_EQ(CurrentAdditionalData(false), shared) << "a query changes nothing the text is made of";

    // A copy of the text, narrow or wide, is at least its narrow length.
    g_counted = 0;
    g_countFrom = shared->narrow.size();
    for (int i = 1; i < 20; ++i) {
        Product product;
        EXPECT_EQ(GetUpdateInfo(product, wxString::Format("%d", 5000 + i), wxString(), false, "0.0.0.0"), 1);
        EXPECT_EQ(product.GetAvailableVersion(), "2.0");
    }
    g_countFrom = 0;
    EXPECT_EQ(g_counted.load(), 0) << "copies of the query text made by 19 queries";

    // Every query still sent the whole text.
    const auto calls = zarnu::test::NurvCalls("RetrieveUpdateInfoForProduct");
    ASSERT_EQ(calls.size(), 20u);
    for (const Json::Value& call : calls)
        EXPECT_EQ(call["additional_data"].asString(), shared->narrow);

    // A package installed since: a new text.
    platform::RegKey added(kPackages + "\\Zarnu Added Package");
    ASSERT_TRUE(added.Create(true));
    ASSERT_TRUE(added.SetValue("short_name", wxString("ADDED")));
    ASSERT_TRUE(added.SetValue("version", wxString("1.0")));
    const auto after = CurrentAdditionalData(false);
    EXPECT_NE(after, shared);
    EXPECT_NE(after->narrow.find("added:1.0"), std::string::npos);
}
