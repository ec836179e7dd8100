/*
 * Reads, changes and applies the administrator's hold policy. ReadPolicyFile turns the trusted
 * file into a map keyed by lower-case id, and records why a file or an entry was left out.
 * HoldProduct and ReleaseProduct reread that file through PolicyToChange, which also checks for
 * root, then edit the map and rewrite the whole file through WritePolicy. During a check,
 * ApplyHoldPolicy runs ApplyHold on each product. ApplyHold stores the held version and turns an
 * update that HoldKeepsBack into up to date. The Describe functions build the texts shown for a
 * hold or a change.
 */
#include "HoldPolicy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>
#include <wx/intl.h>

#include "JsonUtil.h"
#include "Logger.h"
#include "PathBytes.h"
#include "Product.h"
#include "VersionCompare.h"
#include "platform/AdministratorFile.h"
#include "platform/Files.h"
#include "platform/Root.h"

namespace {

const wxString kPolicyFolderName = wxS("Zarnu Software Manager Policy");
const wxString kPolicyFileName = wxS("holds.json");
constexpr off_t kPolicyFileLimit = 1024 * 1024;

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

}  // namespace

const HeldVersion* HoldPolicy::Find(const wxString& id) const
{
    // Keys are stored in lower case by ReadPolicyFile and HoldProduct, so lowering here makes
    // "hft" find a hold of "HFT".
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

namespace {

// The policy as the file holds it, with the reason it was not taken; absent: no holds.
HoldPolicy ReadPolicyFile(const wxString& path)
{
    HoldPolicy policy;
    if (path.empty())
        return policy;
    // Only the Untrusted state carries a reason to report. Any other state that is not Trusted
    // yields an empty policy with no warning.
    const platform::AdministratorFile file = platform::ReadAdministratorFile(PathBytes(path), kPolicyFileLimit);
    if (file.state == platform::AdministratorFileState::Untrusted)
        policy.ignoredBecause = wxString(file.reason.c_str(), wxConvUTF8);
    if (file.state != platform::AdministratorFileState::Trusted)
        return policy;
    Json::Value root;
    if (JsonUtil::ParseJsonQuietly(file.bytes, root) != 0 || !root.isObject()) {
        policy.ignoredBecause = wxS("it is no JSON object");
        return policy;
    }
    // A file with no "holds" member is a valid policy that holds nothing, not a malformed one.
    const Json::Value& holds = root["holds"];
    if (holds.isNull())
        return policy;
    if (!holds.isObject()) {
        policy.malformedEntries.push_back(wxS("\"holds\" is not an object"));
        return policy;
    }
    for (const std::string& id : holds.getMemberNames()) {
        const Json::Value& entry = holds[id];
        const Json::Value& version = entry.isObject() ? entry["version"] : Json::Value();
        const wxString name = wxString::FromUTF8(id);
        // An entry such as "HFT": {} or "HFT": {"version": 2} is reported and skipped, while the
        // other entries are still read.
        if (name.empty() || !version.isString() || wxString::FromUTF8(version.asString()).empty()) {
            policy.malformedEntries.push_back(wxString::Format(
                wxS("the entry \"%s\": %s"), name.empty() ? wxString(wxS("(no id)")) : name,
                name.empty() ? wxS("it has no readable id") : wxS("it names no version (as \"version\": \"1.2\")")));
            continue;
        }
        // Two ids that differ only in case share one key, so the later one read replaces the
        // earlier.
        policy.holds[name.Lower()] = HeldVersion{name, wxString::FromUTF8(version.asString())};
    }
    return policy;
}

}  // namespace

std::vector<wxString> HoldPolicyWarnings(const HoldPolicy& policy)
{
    std::vector<wxString> warnings;
    const wxString path = GetHoldPolicyFilePath();
    if (!policy.ignoredBecause.empty())
        warnings.push_back(wxS("The hold policy ") + path + wxS(" is ignored: ") + policy.ignoredBecause + wxS("."));
    for (const wxString& entry : policy.malformedEntries)
        warnings.push_back(wxS("The hold policy ") + path + wxS(" leaves out ") + entry + wxS("."));
    return warnings;
}

HoldPolicy ReadHoldPolicy()
{
    const wxString path = GetHoldPolicyFilePath();
    HoldPolicy policy = ReadPolicyFile(path);
    for (const wxString& warning : HoldPolicyWarnings(policy))
        VYX_LOG(Warning) << warning;
    return policy;
}

namespace {

HoldChange WritePolicy(const HoldPolicy& policy, wxString* why)
{
    const wxString path = GetHoldPolicyFilePath();
    if (path.empty())
        return HoldChange::WriteFailed;
    Json::Value holds(Json::objectValue);
    // The id is written with the case it was held with; the lower-case key is used only in memory.
    for (const auto& [key, held] : policy.holds)
        holds[Utf8(held.id)]["version"] = Utf8(held.version);
    Json::Value root(Json::objectValue);
    root["holds"] = holds;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    std::string reason;
    if (platform::WriteAdministratorFile(PathBytes(path), Json::writeString(writer, root) + "\n", reason))
        return HoldChange::Done;
    VYX_LOG(Error) << "The hold policy cannot be written: " << wxString(reason.c_str(), wxConvUTF8);
    if (why)
        *why = wxString(reason.c_str(), wxConvUTF8);
    return HoldChange::WriteFailed;
}

// The policy to change, or the reason it may not be changed. A file root did not write is
// not built on: root starts again from no holds.
HoldChange PolicyToChange(HoldPolicy& policy, bool& replacing)
{
    if (!platform::IsMachineAdministrator())
        return HoldChange::NotAdministrator;
    // The file is read again for every change, so an edit keeps the holds already on disk.
    policy = ReadPolicyFile(GetHoldPolicyFilePath());
    replacing = !policy.ignoredBecause.empty();
    if (replacing) {
        VYX_LOG(Warning) << "Replacing the hold policy " << GetHoldPolicyFilePath() << ": " << policy.ignoredBecause;
        // The untrusted contents are dropped. The rewrite then holds only the change being made.
        policy = HoldPolicy();
    }
    return HoldChange::Done;
}

}  // namespace

HoldChange HoldProduct(const wxString& id, const wxString& version, wxString* why)
{
    HoldPolicy policy;
    bool replacing = false;
    if (const HoldChange refused = PolicyToChange(policy, replacing); refused != HoldChange::Done)
        return refused;
    const HeldVersion* held = policy.Find(id);
    // This compares the version text exactly, so "2.1" and "2.1.0" count as different and the file
    // is rewritten.
    if (held && held->version == version)
        return HoldChange::Unchanged;
    policy.holds[id.Lower()] = HeldVersion{id, version};
    VYX_LOG(Info) << "Holding " << id << " at version " << version;
    return WritePolicy(policy, why);
}

HoldChange ReleaseProduct(const wxString& id, wxString* why)
{
    HoldPolicy policy;
    bool replacing = false;
    if (const HoldChange refused = PolicyToChange(policy, replacing); refused != HoldChange::Done)
        return refused;
    // When the untrusted file is being replaced, even a release of an id that is not held still
    // writes the file, so root's file takes its place.
    if (policy.holds.erase(id.Lower()) == 0 && !replacing)
        return HoldChange::Unchanged;
    VYX_LOG(Info) << "Releasing the hold of " << id;
    return WritePolicy(policy, why);
}

wxString DescribeHoldChange(HoldChange change)
{
    switch (change) {
    case HoldChange::Done: return wxS("done");
    case HoldChange::NotAdministrator:
        return wxS("only the machine's administrator (root) may hold or release a product");
    case HoldChange::Unchanged: return wxS("nothing to change");
    case HoldChange::WriteFailed: return wxS("the hold policy file could not be written");
    }
    // Reached only for a value outside the enumeration.
    return wxString();
}

bool HoldKeepsBack(const wxString& heldVersion, const wxString& offeredVersion)
{
    return !heldVersion.empty() && !offeredVersion.empty() &&
           CompareVersions(offeredVersion, heldVersion, wxS(".")) > 0;
}

bool IsHeldBack(const Product& product)
{
    return product.IsHeld() && HoldKeepsBack(product.GetHeldVersion(), product.GetAvailableVersion());
}

wxString DescribeHeldVersions(const wxString& installed, const wxString& heldVersion, const wxString& available,
                              const wxString& availableShown)
{
    if (heldVersion.empty())
        return wxString();
    // When the held version equals the installed one, the version is left out of the text, because
    // it adds nothing.
    const bool atInstalled = !installed.empty() && CompareVersions(heldVersion, installed, wxS(".")) == 0;
    const wxString who = atInstalled ? wxString(_("Held by your administrator"))
                                     : wxString::Format(_("Held by your administrator at %s"), heldVersion);
    if (!HoldKeepsBack(heldVersion, available))
        return who;
    return who + wxString::Format(_("; %s available"), availableShown);
}

wxString DescribeHold(const Product& product)
{
    return DescribeHeldVersions(product.GetInstalledVersion(), product.GetHeldVersion(), product.GetAvailableVersion(),
                                product.GetAvailableVersionText());
}

bool ApplyHold(Product& product, const HoldPolicy& policy)
{
    const HeldVersion* held = policy.Find(product.GetShortName());
    // This is set even when no hold exists, clearing a held version left from an earlier policy.
    product.SetHeldVersion(held ? held->version : wxString());
    if (!IsHeldBack(product))
        return false;
    // Only an update workflow is changed. The available version stays on the product so that it
    // can still be shown.
    if (product.GetWorkflow() == WORKFLOW_UPDATE)
        product.SetWorkflow(WORKFLOW_UP_TO_DATE);
    VYX_LOG(Info) << "The offer of " << product.GetShortName() << " " << product.GetAvailableVersion()
                  << " is held back: the administrator holds it at " << product.GetHeldVersion();
    return true;
}

int ApplyHoldPolicy(UpdateCheckResult& result, const HoldPolicy& policy)
{
    int heldBack = 0;
    for (Product& product : result.GetProducts())
        heldBack += ApplyHold(product, policy) ? 1 : 0;
    return heldBack;
}
