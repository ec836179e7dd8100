// The message catalogue "vyx" that the build compiles into the program's catalogue folder:
// English gives words to every key that stands in for a text.
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/translation.h>

#include "TestPaths.h"

namespace {

using zarnu::test::ReadTextFile;
using zarnu::test::StageDir;

// The keys in _("...") of the manager's sources that are written like PHASE_FinishInstall.
std::set<std::string> KeysInSources()
{
    std::set<std::string> keys;
    const std::regex key("_\\(\"([A-Z]+_[A-Za-z_]+)\"\\)");
    wxArrayString sources;
    wxDir::GetAllFiles(zarnu::test::SourceDir() + "/wxJIVUpdater", &sources, "*.cpp", wxDIR_FILES);
    for (const wxString& file : sources) {
        const std::string text = ReadTextFile(file);
        for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it)
            keys.insert((*it)[1]);
    }
    return keys;
}

TEST(MessageCatalogue, EnglishGivesWordsToEveryKey)
{
    const wxString mo = StageDir() + "/updater_lib/Common/Localization/mo/en/vyx.mo";
    ASSERT_TRUE(wxFileName::FileExists(mo)) << mo;

    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);
    translations->SetLanguage("en_US");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(StageDir() + "/updater_lib/Common/Localization/mo");
    ASSERT_TRUE(translations->AddCatalog("vyx"));

    const std::set<std::string> keys = KeysInSources();
    EXPECT_TRUE(keys.count("PHASE_RunInstallActions") && keys.count("PHASE_FinishInstall"));
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const wxString text = wxGetTranslation(wxString::FromUTF8(key));
        EXPECT_NE(text, wxString::FromUTF8(key));
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.Find('_'), wxNOT_FOUND) << text;  // words, not another key
    }
    // Ordinary messages are their own English text.
    EXPECT_EQ(wxGetTranslation("Restart Now"), "Restart Now");
    wxTranslations::Set(nullptr);
}

}  // namespace
