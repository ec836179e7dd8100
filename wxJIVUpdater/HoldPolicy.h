#pragma once
// Versions an administrator holds: a machine-wide policy file, written by "vyx hold" and read
// by every check, that keeps a product at its installed version. A held product is still
// listed with the version it could have, but neither the window nor "vyx upgrade" offers it.
//
// <common application data>/Zarnu Software Manager Policy/holds.json:
//   {"holds": {"HFT": {"version": "2.1.0.0"}}}
// Ids compare without case. A file that others than its owner may write, that is not a plain
// file, or that belongs to neither the user nor the system, is ignored: a hold must come from
// whoever administers the machine.
#include <map>
#include <string>

#include <wx/string.h>

class Product;
class UpdateCheckResult;

struct HeldVersion {
    wxString id;       // as it was held
    wxString version;  // the installed version when it was held
};

struct HoldPolicy {
    std::map<wxString, HeldVersion> holds;  // by lower-case id
    wxString ignoredBecause;                // not empty: the file was there but not trusted

    const HeldVersion* Find(const wxString& id) const;
};

wxString GetHoldPolicyFilePath();

// A file of the machine-wide policy folder, beside the hold policy, read and written
// under the same protection: a plain file, opened without following a link, that only
// its owner may write, owned by the system or by this user, of at most 1 MiB.
wxString GetPolicyFolderFilePath(const wxString& fileName);
// The file's text; false with why it is not taken (empty why: there is no such file).
bool ReadProtectedPolicyFile(const wxString& path, std::string& text, wxString& why);
// Writes the file whole (the folder made when missing); false when it cannot be written.
bool WriteProtectedPolicyFile(const wxString& path, const std::string& text);
HoldPolicy ReadHoldPolicy();

enum class HoldChange { Done, NotAdministrator, Unchanged, WriteFailed, Untrusted };
// Adds (version not empty) or drops the hold of a product; only an administrator may.
HoldChange HoldProduct(const wxString& id, const wxString& version);
HoldChange ReleaseProduct(const wxString& id);
wxString DescribeHoldChange(HoldChange change);

// What a held product shows beside its installed version: "Held by your administrator", with
// the version it could have ("; 2.2.0.0 available") when there is a newer one. Empty when the
// product is not held.
wxString DescribeHold(const Product& product);

// Marks one product as the policy says: held (its update, if any, not offered) or not.
// True when an update was held back.
bool ApplyHold(Product& product, const HoldPolicy& policy);

// Marks each held product of a check's list: an update it would get is not offered
// (workflow up to date, its available version kept to be shown). Returns the number held back.
int ApplyHoldPolicy(UpdateCheckResult& result, const HoldPolicy& policy);
