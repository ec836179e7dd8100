#pragma once
// Versions the machine's administrator holds: a machine-wide policy file, written by "vyx
// hold" (as root) and read by every check, that keeps a product at a version. An offer newer
// than the held version is not offered (it is still listed, with the version it could have);
// the held version itself, or an older one, still is.
//
// <common application data>/Zarnu Software Manager Policy/holds.json:
//   {"holds": {"HFT": {"version": "2.1.0.0"}}}
// Ids compare without case. The file is taken only when it and every folder on its path are
// root's and no one else may write them (platform/AdministratorFile.h); any other file is
// ignored with a warning that says why, as is each malformed entry.
#include <map>
#include <string>
#include <vector>

#include <wx/string.h>

class Product;
class UpdateCheckResult;

struct HeldVersion {
    wxString id;       // as it was held
    wxString version;  // the installed version when it was held
};

struct HoldPolicy {
    std::map<wxString, HeldVersion> holds;   // by lower-case id
    wxString ignoredBecause;                 // not empty: the file was there but not trusted
    std::vector<wxString> malformedEntries;  // entries left out, each with why

    const HeldVersion* Find(const wxString& id) const;
};

wxString GetHoldPolicyFilePath();

// A file of the machine-wide policy folder, beside the hold policy; empty when the
// folder has no place (common application data unavailable).
wxString GetPolicyFolderFilePath(const wxString& fileName);
HoldPolicy ReadHoldPolicy();

// What is wrong with the policy file, one text per warning (the file ignored, entries left out).
std::vector<wxString> HoldPolicyWarnings(const HoldPolicy& policy);

enum class HoldChange { Done, NotAdministrator, Unchanged, WriteFailed };
// Adds or drops the hold of a product; only root may. A policy file that fails the trust
// checks is replaced (root takes the policy back), with a warning. `why` gets the reason of
// a failed write.
HoldChange HoldProduct(const wxString& id, const wxString& version, wxString* why = nullptr);
HoldChange ReleaseProduct(const wxString& id, wxString* why = nullptr);
wxString DescribeHoldChange(HoldChange change);

// Whether a hold at heldVersion keeps an offer of offeredVersion back: only a newer one.
bool HoldKeepsBack(const wxString& heldVersion, const wxString& offeredVersion);
// Whether the product's offer is kept back by its hold.
bool IsHeldBack(const Product& product);

// What a held product shows beside its installed version: "Held by your administrator", with
// the version it could have ("; 2.2.0.0 available") when the hold keeps it back, and the held
// version ("at 2.1") when that is not the installed one. Empty when the product is not held.
wxString DescribeHold(const Product& product);
// The same from the versions alone (a row of vyx's last check); empty when heldVersion is.
wxString DescribeHeldVersions(const wxString& installed, const wxString& heldVersion, const wxString& available,
                              const wxString& availableShown);

// Marks one product as the policy says: held (an offer newer than the held version not
// offered) or not. True when an offer was held back.
bool ApplyHold(Product& product, const HoldPolicy& policy);

// Marks each held product of a check's list: an update newer than the held version is not
// offered (workflow up to date, its available version kept to be shown), nor is an
// installation of a newer version than the held one. Returns the number held back.
int ApplyHoldPolicy(UpdateCheckResult& result, const HoldPolicy& policy);
