// CompactText keeps a record's texts in one pointer, as bytes when every character is below
// U+0100: every text must come back exactly as it went in, and copies share the characters.
// A check holds a record per catalogue product, so what a record costs is counted too.
#include <malloc.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CaseNames.h"
#include "CompactText.h"
#include "Product.h"

namespace {

struct TextCase {
    const char* name;
    wxString text;
    bool narrow;  // kept one byte a character
};

std::vector<TextCase> TextCases()
{
    wxString withNul = wxS("before");
    withNul += wxUniChar(0);
    withNul += wxS("after");
    return {
        {"Empty", wxString(), false},
        {"Ascii", wxS("Zarnu Product 12 2.0.1"), true},
        {"OneCharacter", wxS("P"), true},
        {"Latin1", wxString(L"Caf\u00e9 \u00fcber \u00ff"), true},
        {"AboveLatin1", wxString(L"Preis 5 \u20ac"), false},
        {"OutsideTheBasicPlane", wxString(L"icon \U0001F600 done"), false},
        {"EmbeddedNul", withNul, true},
        {"LongerThanTheStackBuffer", wxString('x', 5000) + wxS("end"), true},
        {"LongAndWide", wxString(L'\u4e2d', 3000), false},
    };
}

class CompactTextRoundTrip : public ::testing::TestWithParam<TextCase> {};

TEST_P(CompactTextRoundTrip, GivesBackExactlyWhatWentIn)
{
    const TextCase& c = GetParam();
    const CompactText text(c.text);
    EXPECT_EQ(text.ToString(), c.text);
    EXPECT_EQ(static_cast<wxString>(text), c.text);
    EXPECT_EQ(text.length(), c.text.length());
    EXPECT_EQ(text.empty(), c.text.empty());
    EXPECT_EQ(text.IsNarrow(), c.narrow);

    // Copies, moves and assignments keep the text; a copy is the same text.
    const CompactText copy(text);
    EXPECT_EQ(copy, text);
    EXPECT_EQ(copy.ToString(), c.text);
    CompactText moved(std::move(CompactText(c.text)));
    EXPECT_EQ(moved, text);
    CompactText assigned;
    assigned = c.text;
    EXPECT_EQ(assigned, text);
    assigned = CompactText();
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(assigned.ToString(), wxString());
}

INSTANTIATE_TEST_SUITE_P(Texts, CompactTextRoundTrip, ::testing::ValuesIn(TextCases()),
                         [](const auto& info) { return zarnu::test::CaseName(info.index, {info.param.name}); });

TEST(CompactText, EqualOnlyForTheSameCharacters)
{
    EXPECT_EQ(CompactText(wxS("abc")), CompactText(wxS("abc")));
    EXPECT_NE(CompactText(wxS("abc")), CompactText(wxS("abd")));
    EXPECT_NE(CompactText(wxS("abc")), CompactText(wxS("abcd")));
    EXPECT_NE(CompactText(wxS("abc")), CompactText());
    EXPECT_EQ(CompactText(wxString(L"\u20ac1")), CompactText(wxString(L"\u20ac1")));
    EXPECT_NE(CompactText(wxString(L"\u20ac1")), CompactText(wxString(L"\u20ac2")));
}

TEST(CompactText, EqualsALibraryStringOfTheSameCharactersOnly)
{
    struct Case {
        wxString held, text;
        bool equal;
    };
    const Case cases[] = {
        {wxS("VYX"), wxS("VYX"), true},
        {wxS("VYX"), wxS("VYx"), false},
        {wxS("VYX"), wxS("VYXX"), false},
        {wxS("VYX"), wxString(), false},
        {wxString(), wxString(), true},
        {wxString(), wxS("V"), false},
        {wxString(L"caf\u00e9"), wxString(L"caf\u00e9"), true},   // narrow, Latin-1
        {wxString(L"caf\u00e9"), wxString(L"caf\u01e9"), false},  // a wide character of the same low byte
        {wxString(L"\u20ac1"), wxString(L"\u20ac1"), true},       // wide
        {wxString(L"\u20ac1"), wxString(L"\u20ac2"), false},
        {wxString(L"\u0101"), wxString(L"\u0001"), false},  // not equal by the low byte alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held + wxS(" / ") + c.text);
        EXPECT_EQ(CompactText(c.held).Equals(c.text), c.equal);
        EXPECT_EQ(CompactText(c.held).Equals(c.text), CompactText(c.held) == CompactText(c.text));
    }
}

// Copies share the characters with a count of users: copies made and dropped on several
// threads at once leave the text whole (a count that lost a step would free it early).
TEST(CompactText, CopiesOnManyThreadsLeaveTheTextWhole)
{
    const CompactText shared(wxS("shared by every thread"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                CompactText copy(shared);
                CompactText other;
                other = copy;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared.ToString(), wxS("shared by every thread"));
}

// A product as the update check fills it from the catalogue and its update record.
Product CheckedProduct(int i)
{
    const wxString n = wxString::Format("%d", i);
    Product product;
    product.SetProductId(wxS("3000") + n);
    product.SetVersionPath(wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Zarnu Product ") + n + wxS(" Package"));
    product.SetInstalledVersion(wxS("1.0"));
    product.SetAvailableVersion(wxS("2.0"));
    product.SetName(wxS("Zarnu Product ") + n);
    product.SetDisplayName(wxS("Zarnu Product ") + n);
    product.SetShortName(wxS("P") + n);
    product.SetMd5(wxS("0123456789abcdef0123456789abcdef"));
    product.SetSize(wxS("1048576"));
    product.SetUrl(wxS("http://127.0.0.1:8080/pkg/P") + n + wxS("/pkg.exe"));
    product.SetConfigUrl(wxS("http://127.0.0.1:8080/pkg/P") + n + wxS("/config.xml"));
    product.SetPackageFileName(wxS("pkg.exe"));
    product.SetDownloadFolder(wxS("/home/user/Zarnu/Downloads/P") + n + wxS("/2.0"));
    product.SetIconPath(wxS("/home/user/Zarnu/assets/icons/product-") + n + wxS(".png"));
    product.SetModuleRegistryPath(wxS("Zarnu Product ") + n + wxS(" Package"));
    product.SetInfoHeading(wxS("Product ") + n);
    product.AddInfoShortDescription(wxS("What it does."));
    return product;
}

size_t HeapBytesInUse()
{
    return mallinfo2().uordblks;
}

// What each product of a check costs the result that holds it (the record in its list node
// and its texts): 4.3 KB when every text was a library string of its own (48 bytes each,
// empty or not, and four bytes a character), which made the check of a large catalogue
// touch fresh memory for every product. Counted on this thread's heap.
TEST(ProductMemory, EachCheckedProductCostsTheResultLittleMoreThanItsTexts)
{
    constexpr int kProducts = 2000;
    constexpr size_t kMostBytesPerProduct = 1800;
    UpdateCheckResult result;
    const size_t before = HeapBytesInUse();
    for (int i = 0; i < kProducts; ++i)
        result.AddProduct(CheckedProduct(i));
    const size_t perProduct = (HeapBytesInUse() - before) / kProducts;
    EXPECT_LE(perProduct, kMostBytesPerProduct) << "bytes per product held by the result";
    EXPECT_LE(sizeof(Product), 700u);

    // A copy of a record shares its texts: copying the whole result adds the records alone.
    const size_t beforeCopy = HeapBytesInUse();
    const UpdateCheckResult copy = result;
    const size_t perCopiedProduct = (HeapBytesInUse() - beforeCopy) / kProducts;
    EXPECT_LE(perCopiedProduct, sizeof(Product) + 200) << "bytes per copied product";
    EXPECT_EQ(copy.GetProducts()[7].GetUrl(), wxS("http://127.0.0.1:8080/pkg/P7/pkg.exe"));
    EXPECT_EQ(copy.GetProducts()[7].GetDownloadFolder(), wxS("/home/user/Zarnu/Downloads/P7/2.0"));
}

}  // namespace
