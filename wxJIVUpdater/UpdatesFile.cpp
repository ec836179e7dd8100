#include "UpdatesFile.h"

#include <json/value.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "JsonUtil.h"
#include "ProgramFolders.h"
#include "VersionCompare.h"

const wxString& UpdatesJsonPath()
{
    static const wxString path = GetUserDataSubFolder(wxS("External")) + wxS("updates.json");
    return path;
}

void WriteUpdatesJson(const ProductList& products)
{
    Json::Value updates(Json::objectValue);
    for (const Product& product : products) {
        if (!product.HasInstalledVersion())
            continue;  // not read out: most products of a long list are not installed
        if (CompareVersions(product.GetAvailableVersion(), product.GetInstalledVersion(), wxS(".")) == 1)
            updates[std::string(product.GetProductId().utf8_str())] =
                std::string(product.GetAvailableVersion().utf8_str());
    }

    // Replaced in one step: a reader never finds the file missing or half written, and
    // a failed write keeps the previous one.
    const wxString& path = UpdatesJsonPath();
    if (!updates.empty()) {
        JsonUtil::WriteJson(path, updates);
    } else if (wxFileName::FileExists(path)) {
        wxLogNull noLog;
        wxRemoveFile(path);
    }
}
