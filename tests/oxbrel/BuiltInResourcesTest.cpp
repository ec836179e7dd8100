// What the build generates into the program: the 15 catalogues and the four documents,
// enciphered under the default key.
#include <gtest/gtest.h>

#include <wx/arrstr.h>
#include <wx/translation.h>

#include "EncryptedDataFile.h"
#include "Languages.h"
#include "OxbrelDataSource/ApplicationDataImpl.h"
#include "OxbrelDataSource/FTPDataImpl.h"
#include "OxbrelDataSource/XMLDataImpl.h"
#include "OxbrelResources.h"
#include "OxbrelServices/ConfigDataImpl.h"
#include "OxbrelSettings.h"
#include "ProgramResources.h"
#include "Rc4.h"
#include "ResourceTranslationsLoader.h"
#include "TestPaths.h"
#include "platform/Facts.h"

namespace {

class OxbrelBuiltIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both resource tables are registered, and count is overwritten by each lookup. TearDown
        // clears them so every test starts from an empty registry.
        size_t count = 0;
        const oxbrel::ProgramResource* catalogues = oxbrel::resources::Catalogues(count);
        oxbrel::AddProgramResources(catalogues, count);
        const oxbrel::ProgramResource* documents = oxbrel::resources::DataDocuments(count);
        oxbrel::AddProgramResources(documents, count);
    }
    void TearDown() override { oxbrel::ClearProgramResources(); }

    // Copies a data resource's bytes and applies the RC4 transform with the default key. RC4 is
    // its own inverse, so this deciphers them. A missing id gives an empty string.
    static std::string Deciphered(int id)
    {
        const oxbrel::ProgramResource* resource = oxbrel::FindProgramResource(oxbrel::kResourceTypeData, id);
        if (!resource)
            return std::string();
        std::string bytes(reinterpret_cast<const char*>(resource->data), resource->size);
        oxbrel::Rc4Transform(oxbrel::DefaultRc4Key(), bytes);
        return bytes;
    }
};

TEST_F(OxbrelBuiltIn, DocumentsAreEncipheredSources)
{
    const std::pair<int, const char*> documents[] = {
        {200, "ftpinfo.json"}, {201, "applicationinfo.json"}, {202, "xmlinfo.json"}, {203, "config.json"}};
    for (const auto& [id, file] : documents) {
        const oxbrel::ProgramResource* resource = oxbrel::FindProgramResource(oxbrel::kResourceTypeData, id);
        ASSERT_TRUE(resource) << id;
        const std::string source =
            zarnu::test::ReadTextFile(zarnu::test::SourceDir() + "/Oxbrel/resources/documents/" + file);
        ASSERT_FALSE(source.empty()) << file;
        // The built-in bytes must differ from the source file and yet decipher to it exactly, and
        // the deciphered text must parse as a document.
        EXPECT_NE(std::string(reinterpret_cast<const char*>(resource->data), resource->size), source)
            << "not enciphered: " << file;
        EXPECT_EQ(Deciphered(id), source) << file;
        Json::Value root;
        EXPECT_TRUE(oxbrel::ParseDocument(Deciphered(id), root)) << file;
    }

    const FTPDataImpl ftp{Deciphered(200)};
    // One text variable is reused, and each getter overwrites it before its check.
    wxString text;
    ftp.GetServer(text);
    EXPECT_EQ(text, "127.0.0.1");
    ftp.GetTimeout(text);
    EXPECT_EQ(text, "30");
    ftp.GetCrashDumpsExternal(text);
    EXPECT_FALSE(text.empty());

    const ApplicationDataImpl applications{Deciphered(201)};
    EXPECT_GE(applications.Entries().size(), 4u);
    // Titles are looked up by the program's path, while IsSaveLogs takes a bare program name.
    applications.GetTitle("/stage/Zarnu Software Manager", text);
    EXPECT_EQ(text, "Zarnu Software Manager");
    applications.GetTitle("/build/tests/oxbrel/oxbrel-crasher", text);
    EXPECT_EQ(text, "Zarnu Crash Test");
    EXPECT_TRUE(applications.IsSaveLogs("oxbrel-crasher"));

    std::vector<PackageEntry> packages;
    XMLDataImpl{Deciphered(202)}.GetPackages(packages);
    EXPECT_EQ(packages.size(), 3u);

    std::vector<wxString> hosts;
    ConfigDataImpl{Deciphered(203)}.GetDomainURLs(hosts);
    ASSERT_FALSE(hosts.empty());
    // Every configured probe host must end in ".invalid".
    for (const wxString& host : hosts)
        EXPECT_TRUE(host.EndsWith(".invalid")) << "a probe host must never resolve here: " << host;
}

TEST_F(OxbrelBuiltIn, EveryCatalogueTranslatesTheWindow)
{
    // Expected translations of "Cancel" are given as UTF-8 bytes and converted with FromUTF8 when
    // compared.
    const std::pair<const char*, const char*> cancel[] = {
        {"en_US", "Cancel"},
        {"fr_FR", "Annuler"},
        {"it_IT", "Annulla"},
        {"de_DE", "Abbrechen"},
        {"nl_NL", "Annuleren"},
        {"es_ES", "Cancelar"},
        {"pt_BR", "Cancelar"},
        {"ru_RU", "\xd0\x9e\xd1\x82\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb0"},
        {"cs_CZ", "Zru\xc5\xa1it"},
        {"pl_PL", "Anuluj"},
        {"tr_TR", "\xc4\xb0ptal"},
        {"ko_KR", "\xec\xb7\xa8\xec\x86\x8c"},
        {"ja_JP", "\xe3\x82\xad\xe3\x83\xa3\xe3\x83\xb3\xe3\x82\xbb\xe3\x83\xab"},
        {"zh_CN", "\xe5\x8f\x96\xe6\xb6\x88"},
        {"zh_TW", "\xe5\x8f\x96\xe6\xb6\x88"}};
    // There must be 15 catalogue resources, and the loader must list 15 translations for the
    // domain.
    ASSERT_EQ(oxbrel::CountProgramResources(oxbrel::kResourceTypeCatalogue), 15u);
    ResourceTranslationsLoader loader;
    EXPECT_EQ(loader.GetAvailableTranslations("oxbrel").size(), 15u);
    for (const auto& [code, expected] : cancel) {
        EXPECT_TRUE(
            oxbrel::FindProgramResource(oxbrel::kResourceTypeCatalogue, wxString("OXBREL_") + wxString(code).Upper()));
        wxTranslations translations;
        // wxTranslations takes ownership of the loader given to SetLoader, so the new loader is
        // not deleted here.
        translations.SetLoader(new ResourceTranslationsLoader);
        translations.SetLanguage(code);
        // Message ids count as British English here, so the American catalogue loads too.
        ASSERT_TRUE(translations.AddCatalog("oxbrel", wxLANGUAGE_ENGLISH_UK)) << code;
        const wxString* text = translations.GetTranslatedString("Cancel", "oxbrel");
        ASSERT_TRUE(text) << code;
        EXPECT_EQ(*text, wxString::FromUTF8(expected)) << code;
        const wxString* title = translations.GetTranslatedString("%s Problem Report", "oxbrel");
        ASSERT_TRUE(title) << code;
        // The translated title must keep its %s placeholder, because it is formatted with a
        // program name later.
        EXPECT_TRUE(title->Contains("%s")) << code;
    }
    // An unknown language and an unknown domain must both be refused.
    EXPECT_FALSE(loader.LoadCatalog("oxbrel", "xx_XX"));
    EXPECT_FALSE(loader.LoadCatalog("other", "de_DE"));
}

TEST_F(OxbrelBuiltIn, GermanLocaleLoadsTheGermanCatalogue)
{
    ASSERT_TRUE(wxLocale::IsAvailable(wxLANGUAGE_GERMAN)) << "the de_DE locale comes from scripts/setup.sh";
    // InitUiLocale returns the locale as an owning pointer. While it lives, wxGetTranslation uses
    // the German catalogue.
    std::unique_ptr<wxLocale> locale = oxbrel::InitUiLocale(wxLANGUAGE_GERMAN);
    EXPECT_EQ(locale->GetLanguage(), wxLANGUAGE_GERMAN);
    EXPECT_EQ(wxGetTranslation("Send Report to Zarnu"), "Bericht an Zarnu senden");
    // The placeholder sits in a different position in the German title, and formatting must put
    // the name there.
    EXPECT_EQ(wxString::Format(wxGetTranslation("%s Problem Report"), "Tessaline"), "Problembericht zu Tessaline");
}

}  // namespace
