#pragma once
// What the update-check tests share: the loopback release service, the records of the
// "NurvInterface.dll" stand-in (answered by that service, so the service sees every
// query), catalogues and registry packages written by the test, and a checker thread
// driven through a real wx event loop with an event handler in the tray icon's place.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>
#include <unistd.h>
#include <wx/event.h>
#include <wx/filename.h>

#include "ConfigData.h"
#include "NurvInterface.h"
#include "ProgramFolders.h"
#include "Product.h"
#include "NurvStandIn.h"
#include "ReleaseService.h"
#include "StagedProgram.h"
#include "TestPaths.h"
#include "TestRoot.h"
#include "WEJIds.h"
#include "WEJUpdateChecker.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace checktest {

using zarnu::test::ReadTextFile;
using zarnu::test::ReleaseService;
using zarnu::test::Root;
using zarnu::test::RunEventLoopUntil;
using zarnu::test::ServiceRequest;
using zarnu::test::StageDir;
using zarnu::test::ToolDir;
using zarnu::test::WriteTextFile;

inline std::string ToJson(const Json::Value& value)
{
    return zarnu::test::ToJsonText(value);
}

// One update record of the stand-in library.
inline Json::Value Record(const std::string& version, const std::string& shortName, const std::string& baseUrl)
{
    return zarnu::test::NurvRecord(version, "Zarnu " + shortName, "INFO_HEADING=" + shortName,
                                   "SHORT_NAME=" + shortName + ";MODULE_STANDARD_NAME=Zarnu " + shortName + " Package",
                                   baseUrl + "/pkg/" + shortName + "/config.xml",
                                   {baseUrl + "/pkg/" + shortName + "/" + shortName + ".exe"});
}

// A catalogue product element that fits every machine.
inline std::string CatalogueProduct(const std::string& id, const std::string& body = std::string(),
                                    const std::string& tag = "product")
{
    return "  <" + tag + " id=\"" + id + "\" name=\"Product " + id + "\">\n" + body + "  </" + tag + ">\n";
}

inline std::string Catalogue(const std::string& elements)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n" + elements + "</products>\n";
}

// The manager's own entry; `os` holds the children of its Windows section. It is for
// servers only, so on the client of the tests it is no catalogue product of its own
// and only the self-update step reads it.
// An entry without its own md5 or url gets a well-formed one of each: an offer the
// manager could download.
inline std::string ManagerEntry(const std::string& os)
{
    std::string children = os;
    if (os.find("<md5>") == std::string::npos && os.find("<md5/>") == std::string::npos)
        children += "      <md5>00112233445566778899aabbccddeeff</md5>\n";
    if (os.find("<url>") == std::string::npos && os.find("<url/>") == std::string::npos)
        children += "      <url>http://127.0.0.1:9/Zarnu%20Software%20Manager.exe</url>\n";
    return "  <product id=\"10000001\" name=\"Zarnu Software Manager\">\n    <system_type>server</system_type>\n"
           "    <os type=\"win\">\n" +
           children + "    </os>\n  </product>\n";
}

// One installed package key with its values.
inline void InstallPackage(const wxString& root, const wxString& keyName,
                           const std::vector<std::pair<wxString, wxString>>& values)
{
    platform::RegKey key(root + "\\" + keyName);
    ASSERT_TRUE(key.Create()) << key.GetName();
    for (const auto& [name, value] : values)
        ASSERT_TRUE(key.SetValue(name, value)) << name;
}

inline const wxString kRoot32 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\JIV\\Package";
inline const wxString kRootNative = "HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package";
inline const wxString kRootExtensions = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zarnu\\Extensions";

// Stands in for the tray icon: keeps the one completed check.
class CheckReceiver : public wxEvtHandler {
public:
    CheckReceiver() { Bind(wxEVT_THREAD, &CheckReceiver::OnThreadEvent, this); }

    int count = 0;
    int eventId = 0;
    long status = 12345;
    int intValue = -1;
    wxString text;
    UpdateCheckResult result;

private:
    void OnThreadEvent(wxThreadEvent& event)
    {
        ++count;
        eventId = event.GetId();
        status = event.GetExtraLong();
        intValue = event.GetInt();
        text = event.GetString();
        result = TakeUpdateCheckResult(event);
    }
};

// A checker that says when the GUI library has deleted it, so a test ends only after
// its detached thread is gone.
class TrackedChecker : public UpdateChecker {
public:
    TrackedChecker(wxEvtHandler* target, bool automatic, const wxString& accepted, std::atomic<bool>& gone)
        : UpdateChecker(target, automatic, accepted), m_gone(gone)
    {
    }
    ~TrackedChecker() override { m_gone = true; }

private:
    std::atomic<bool>& m_gone;
};

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(zarnu::test::RunInStagedTree());
        zarnu::test::UseStagedToolLibraries();
        content = Root() + "/content";
        ASSERT_NO_FATAL_FAILURE(zarnu::test::StartReleaseService(service, content));
        base = std::string(service->BaseUrl().utf8_str());
        records["products"] = Json::Value(Json::objectValue);
        CatalogueRecord(Json::Value());
    }

    // The stand-in library asks the service for the records document; the local file
    // holds only the way there (and forced failures, which it counts down itself).
    void WriteLocalRecords(const Json::Value& extra = Json::Value())
    {
        zarnu::test::PointNurvAt(*service, extra.isObject() ? extra : Json::Value(Json::objectValue));
    }

    void PublishRecords() { ASSERT_TRUE(WriteTextFile(content + "/nurv/records.json", ToJson(records))); }

    // The catalogue module's record: its URL points at the served catalogue.
    void CatalogueRecord(const Json::Value& settings, const std::string& path = "/ProductMaster.xml")
    {
        Json::Value module;
        module["version"] = "1.0";
        module["name"] = "ProductMaster";
        module["settings"] = settings.isString() ? settings.asString() : "";
        if (!path.empty())
            module["urls"].append(base + path);
        records["products"]["10000872"] = Json::Value(Json::arrayValue);
        records["products"]["10000872"].append(module);
        PublishRecords();
    }

    void ProductRecord(const std::string& id, const std::string& version, const std::string& shortName)
    {
        records["products"][id] = Json::Value(Json::arrayValue);
        records["products"][id].append(Record(version, shortName, base));
        PublishRecords();
    }

    void ServeCatalogue(const std::string& xml) { ASSERT_TRUE(WriteTextFile(content + "/ProductMaster.xml", xml)); }

    // Runs one check as the window does and waits for its event and the thread's end.
    void RunCheck(bool automatic = false, const wxString& accepted = wxString(), int timeoutMs = 60000)
    {
        receiver = std::make_unique<CheckReceiver>();
        gone = false;
        auto* checker = new TrackedChecker(receiver.get(), automatic, accepted, gone);
        ASSERT_EQ(checker->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(checker->Run(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(RunEventLoopUntil([&] { return receiver->count > 0 && gone; }, timeoutMs));
        zarnu::test::RunEventLoopFor(20);
        ASSERT_EQ(receiver->count, 1) << "exactly one completed check";
        EXPECT_EQ(receiver->eventId, ID_UPDATE_CHECK_COMPLETED);
        EXPECT_EQ(receiver->intValue, 0);
        EXPECT_TRUE(receiver->text.empty());
    }

    long Status() const { return receiver ? receiver->status : 12345; }
    ProductList& Products() { return receiver->result.GetProducts(); }

    std::vector<wxString> ShortNames()
    {
        std::vector<wxString> names;
        for (const Product& p : Products())
            names.push_back(p.GetShortName());
        return names;
    }

    const Product* Find(const wxString& shortName)
    {
        for (const Product& p : Products())
            if (p.GetShortName() == shortName)
                return &p;
        return nullptr;
    }

    // The product ids the library asked the service about, in order.
    std::vector<std::string> QueriedProducts() const
    {
        std::vector<std::string> ids;
        for (const ServiceRequest& r : service->Requests("/nurv/records.json")) {
            const size_t start = r.query.find("product=");
            ids.push_back(start == std::string::npos ? std::string()
                                                     : r.query.substr(start + 8, r.query.find('&', start) - start - 8));
        }
        return ids;
    }

    wxString CataloguePath() const { return GetUserDataFolder() + "/ProductMaster.xml"; }

    wxString content;
    std::string base;
    std::unique_ptr<ReleaseService> service;
    Json::Value records;
    std::unique_ptr<CheckReceiver> receiver;
    std::atomic<bool> gone{false};
};

}  // namespace checktest
