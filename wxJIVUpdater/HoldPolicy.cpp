#include "HoldPolicy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>
#include <wx/intl.h>

#include "JsonUtil.h"
#include "Logger.h"
#include "Product.h"
#include "SystemProbes.h"
#include "VersionCompare.h"
#include "platform/Files.h"
#include "platform/Root.h"

namespace {

const wxString kPolicyFolderName = wxS("Zarnu Software Manager Policy");
const wxString kPolicyFileName = wxS("holds.json");
constexpr off_t kPolicyFileLimit = 1024 * 1024;

// Whether the file may carry an administrator's word: a plain file that only its owner may
// write, owned by the system or by this user. Empty when it may; else why not.
wxString DistrustOf(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return wxS("it is not a plain file");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return wxS("others than its owner may write it");
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return wxS("it belongs to another user");
    if (info.st_size > kPolicyFileLimit)
        return wxS("it is larger than 1 MiB");
    return wxString();
}

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace

const HeldVersion* HoldPolicy::Find(const wxString& id) const
{
    const auto it = holds.find(id.Lower());
    return it == holds.end() ? nullptr : &it->second;
}

wxString GetPolicyFolderFilePath(const wxString& fileName)
{
    wxString common;
    if (!platform::GetKnownFolder(platform::KnownFolder::CommonAppData, common) || common.empty())
        return wxString();
    return common + wxFILE_SEP_PATH + kPolicyFolderName + wxFILE_SEP_PATH + fileName;
}

wxString GetHoldPolicyFilePath()
{
    return GetPolicyFolderFilePath(kPolicyFileName);
}

bool ReadProtectedPolicyFile(const wxString& path, std::string& text, wxString& why)
{
    text.clear();
    why.clear();
    if (path.empty())
        return false;
    // Opened without following a link, and judged by what was opened.
    const int fd = ::open(path.utf8_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            why = wxS("it cannot be opened as a plain file");
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        why = wxS("it cannot be read");
    else
        why = DistrustOf(info);
    if (why.empty()) {
        text.resize(static_cast<size_t>(info.st_size));
        const ssize_t got = text.empty() ? 0 : ::read(fd, text.data(), text.size());
        if (got != static_cast<ssize_t>(text.size()))
            why = wxS("it cannot be read");
    }
    ::close(fd);
    if (!why.empty())
        text.clear();
    return why.empty();
}

bool WriteProtectedPolicyFile(const wxString& path, const std::string& text)
{
    if (path.empty())
        return false;
    const wxString folder = path.BeforeLast(wxFILE_SEP_PATH);
    if (!platform::MakeFolders(folder) || ::chmod(folder.utf8_str(), 0755) != 0)
        return false;
    return platform::AtomicWriteFile(path, text, 0644);
}

namespace {

// The policy as the file holds it, with the reason it was not taken; absent: no holds.
HoldPolicy ReadPolicyFile(const wxString& path)
{
    HoldPolicy policy;
    std::string text;
    if (!ReadProtectedPolicyFile(path, text, policy.ignoredBecause))
        return policy;
    Json::Value root;
    if (JsonUtil::ParseJsonQuietly(text, root) != 0 || !root.isObject()) {
        policy.ignoredBecause = wxS("it is no JSON object");
        return policy;
    }
    const Json::Value& holds = root["holds"];
    if (!holds.isObject())
        return policy;
    for (const std::string& id : holds.getMemberNames()) {
        const Json::Value& entry = holds[id];
        const Json::Value& version = entry.isObject() ? entry["version"] : Json::Value();
        if (id.empty() || !version.isString())
            continue;
        const wxString name = wxString::FromUTF8(id);
        policy.holds[name.Lower()] = HeldVersion{name, wxString::FromUTF8(version.asString())};
    }
    return policy;
}

}  // namespace

HoldPolicy ReadHoldPolicy()
{
    const wxString path = GetHoldPolicyFilePath();
    HoldPolicy policy = ReadPolicyFile(path);
    if (!policy.ignoredBecause.empty())
        VYX_LOG(Warning) << "Ignoring the hold policy " << path << ": " << policy.ignoredBecause;
    return policy;
}

namespace {

HoldChange WritePolicy(const HoldPolicy& policy)
{
    const wxString path = GetHoldPolicyFilePath();
    if (path.empty())
        return HoldChange::WriteFailed;
    Json::Value holds(Json::objectValue);
    for (const auto& [key, held] : policy.holds)
        holds[Utf8(held.id)]["version"] = Utf8(held.version);
    Json::Value root(Json::objectValue);
    root["holds"] = holds;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return WriteProtectedPolicyFile(path, Json::writeString(writer, root) + "\n") ? HoldChange::Done
                                                                                  : HoldChange::WriteFailed;
}

// The policy to change, or the reason it may not be changed.
HoldChange PolicyToChange(HoldPolicy& policy)
{
    if (!IsUserAdmin())
        return HoldChange::NotAdministrator;
    policy = ReadPolicyFile(GetHoldPolicyFilePath());
    return policy.ignoredBecause.empty() ? HoldChange::Done : HoldChange::Untrusted;
}

}  // namespace

HoldChange HoldProduct(const wxString& id, const wxString& version)
{
    HoldPolicy policy;
    if (const HoldChange refused = PolicyToChange(policy); refused != HoldChange::Done)
        return refused;
    const HeldVersion* held = policy.Find(id);
    if (held && held->version == version)
        return HoldChange::Unchanged;
    policy.holds[id.Lower()] = HeldVersion{id, version};
    VYX_LOG(Info) << "Holding " << id << " at version " << version;
    return WritePolicy(policy);
}

HoldChange ReleaseProduct(const wxString& id)
{
    HoldPolicy policy;
    if (const HoldChange refused = PolicyToChange(policy); refused != HoldChange::Done)
        return refused;
    if (policy.holds.erase(id.Lower()) == 0)
        return HoldChange::Unchanged;
    VYX_LOG(Info) << "Releasing the hold of " << id;
    return WritePolicy(policy);
}

wxString DescribeHoldChange(HoldChange change)
{
    switch (change) {
    case HoldChange::Done: return wxS("done");
    case HoldChange::NotAdministrator: return wxS("only an administrator may hold or release a product");
    case HoldChange::Unchanged: return wxS("nothing to change");
    case HoldChange::WriteFailed: return wxS("the hold policy file could not be written");
    case HoldChange::Untrusted: return wxS("the hold policy file is not trusted (others may write it); mend its rights first");
    }
    return wxString();
}

wxString DescribeHold(const Product& product)
{
    if (!product.IsHeld())
        return wxString();
    const wxString available = product.GetAvailableVersion();
    if (available.empty() || CompareVersions(available, product.GetInstalledVersion(), wxS(".")) <= 0)
        return _("Held by your administrator");
    return wxString::Format(_("Held by your administrator; %s available"), product.GetAvailableVersionText());
}

bool ApplyHold(Product& product, const HoldPolicy& policy)
{
    const HeldVersion* held = policy.Find(product.GetShortName());
    if (!held || product.GetWorkflow() == WORKFLOW_INSTALL) {
        product.SetHeldVersion(wxString());
        return false;
    }
    product.SetHeldVersion(held->version.empty() ? product.GetInstalledVersion() : held->version);
    if (product.GetWorkflow() != WORKFLOW_UPDATE)
        return false;
    product.SetWorkflow(WORKFLOW_UP_TO_DATE);
    VYX_LOG(Info) << "Update of " << product.GetShortName() << " to " << product.GetAvailableVersion()
                  << " held back: the administrator holds it at " << product.GetHeldVersion();
    return true;
}

int ApplyHoldPolicy(UpdateCheckResult& result, const HoldPolicy& policy)
{
    if (policy.holds.empty())
        return 0;
    int heldBack = 0;
    for (Product& product : result.GetProducts())
        heldBack += ApplyHold(product, policy) ? 1 : 0;
    return heldBack;
}
