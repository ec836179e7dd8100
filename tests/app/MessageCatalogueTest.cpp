// The message catalogue "vyx" that the build compiles into the program's catalogue folder:
// English gives words to every key that stands in for a text; German translates every
// message of the manager.
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include "TestPaths.h"
#include "TestRoot.h"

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

// Every message the manager's sources mark for translation (the template xgettext makes
// from them) has a German translation in the catalogue, and the compiled catalogue serves it.
TEST(MessageCatalogue, GermanCoversEveryMessage)
{
    const wxString po = zarnu::test::SourceDir() + "/wxJIVUpdater/Localization/de.po";
    const wxString pot = zarnu::test::Root() + "/vyx.pot";
    wxArrayString sources;
    wxDir::GetAllFiles(zarnu::test::SourceDir() + "/wxJIVUpdater", &sources, "*.cpp", wxDIR_FILES);
    wxDir::GetAllFiles(zarnu::test::SourceDir() + "/wxJIVUpdater", &sources, "*.h", wxDIR_FILES);
    ASSERT_FALSE(sources.empty());
    wxString extract = "xgettext --from-code=UTF-8 -C -k_ -kwxGetTranslation -kwxTRANSLATE -kwxPLURAL:1,2 "
                       "--omit-header -o \"" +
                       pot + "\"";
    for (const wxString& file : sources)
        extract += " \"" + file + "\"";
    wxArrayString output, errors;
    ASSERT_EQ(wxExecute(extract, output, errors, wxEXEC_SYNC | wxEXEC_NODISABLE), 0);
    // msgcmp fails for every message of the template that the catalogue lacks or leaves
    // untranslated, and names it.
    output.clear();
    errors.clear();
    const long compared =
        wxExecute("msgcmp \"" + po + "\" \"" + pot + "\"", output, errors, wxEXEC_SYNC | wxEXEC_NODISABLE);
    EXPECT_EQ(compared, 0) << wxJoin(errors, '\n');

    // The messages that a user meets first, and the texts in wxS() that the sources
    // translate at run time, from the compiled catalogue.
    const wxString mo = StageDir() + "/updater_lib/Common/Localization/mo/de/vyx.mo";
    ASSERT_TRUE(wxFileName::FileExists(mo)) << mo;
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);
    translations->SetLanguage("de");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(StageDir() + "/updater_lib/Common/Localization/mo");
    ASSERT_TRUE(translations->AddCatalog("vyx"));
    const struct {
        const char* english;
        const char* german;
    } cases[] = {
        {"Check for updates", "Nach Updates suchen"},
        {"Restart Now", "Jetzt neu starten"},
        {"Update succeeded.", "Aktualisierung erfolgreich."},
        {"PHASE_FinishInstall", "Installation wird abgeschlossen..."},
        {"%d MB of %d MB done.", "%d MB von %d MB fertig."},
        {"Open", "\xC3\x96"
                 "ffnen"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wxGetTranslation(c.english), wxString::FromUTF8(c.german)) << c.english;
    wxTranslations::Set(nullptr);
}

}  // namespace
