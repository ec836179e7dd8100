#pragma once
// The plans of install, upgrade and remove that every front end must decide alike: each row
// sets a machine up (which of two products are installed, at which version, held at which
// version, required by another, another package left) and names the engine's verdict for each
// product, whether the manager goes too and the restart to expect. The engine's test plans the
// rows from records, vyx's test runs them through its dry run and its real run, the window's
// through its rows and their clicks (OperationPlanTest, VyxPlanTest, InstallQueueTest). Header
// only.
#include <cctype>
#include <string>
#include <vector>

#include <wx/string.h>

#include "HoldPolicy.h"
#include "OperationPlan.h"
#include "platform/Registry.h"

namespace zarnu::test {

// Both products are offered at 2.0 (the demo's Hot Folder Tool and Print Driver).
struct PlanCase {
    const char* name;
    const char* command;                // install, upgrade, remove
    std::vector<std::string> ids;       // HFT, PDR
    const char* hftInstalled;           // the installed version, or "" when not installed
    const char* pdrInstalled;           // the same for PDR
    const char* pdrHeldAt;              // the version an administrator holds PDR at, or "" when not held
    bool pdrRequiredByAnother;          // PDR's key says it is removed only with another product
    bool otherPackageLeft;              // another package key stays in the registry
    std::vector<PlanVerdict> verdicts;  // per id
    bool removesManager;                // the manager goes too
    ExpectedRestart restart;            // the restart to expect
    int exitCode;                       // vyx's, dry run and real run alike (ExitCodes.h)
};

// One row per line, as a table reads.
// clang-format off
inline const PlanCase kPlanCases[] = {
    {"install of a product that is not installed", "install", {"HFT"}, "", "1.5", "", false, true,
     {PlanVerdict::Runs}, false, ExpectedRestart::AsPackageSays, 0},
    {"upgrade when up to date", "upgrade", {"PDR"}, "", "2.0", "", false, true, {PlanVerdict::UpToDate}, false,
     ExpectedRestart::None, 3},
    {"upgrade of a product that is not installed", "upgrade", {"HFT"}, "", "1.5", "", false, true,
     {PlanVerdict::NotInstalled}, false, ExpectedRestart::None, 3},
    {"install of a held product", "install", {"PDR"}, "", "1.5", "1.5", false, true, {PlanVerdict::Held}, false,
     ExpectedRestart::None, 3},
    {"install of a held product that is missing", "install", {"PDR"}, "", "", "1.5", false, true,
     {PlanVerdict::Held}, false, ExpectedRestart::None, 3},
    {"install of the held version of a missing product", "install", {"PDR"}, "", "", "2.0", false, true,
     {PlanVerdict::Runs}, false, ExpectedRestart::AsPackageSays, 0},
    {"removal of a product another requires", "remove", {"PDR"}, "2.0", "1.5", "", true, true,
     {PlanVerdict::RequiredByAnother}, false, ExpectedRestart::None, 1},
    {"removal of one of two", "remove", {"PDR"}, "2.0", "1.5", "", false, false, {PlanVerdict::Runs}, false,
     ExpectedRestart::None, 0},
    {"removal of the last two in one command", "remove", {"HFT", "PDR"}, "2.0", "1.5", "", false, false,
     {PlanVerdict::Runs, PlanVerdict::Runs}, true, ExpectedRestart::Forced, 0},
    {"removal of the last two while another package stays", "remove", {"HFT", "PDR"}, "2.0", "1.5", "", false,
     true, {PlanVerdict::Runs, PlanVerdict::Runs}, false, ExpectedRestart::None, 0},
    {"removal of one that is not installed and the last one", "remove", {"HFT", "PDR"}, "", "1.5", "", false,
     false, {PlanVerdict::NotInstalled, PlanVerdict::Runs}, true, ExpectedRestart::Forced, 0},
};
// clang-format on

inline std::string PlanCaseName(const PlanCase& c)
{
    std::string name;
    for (const char* at = c.name; *at; ++at)
        name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
    return name;
}

inline const wxString kPlanHotFolderKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\HotFolderTool");
inline const wxString kPlanPrintDriverKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\PrintDriver");
inline const wxString kPlanOtherPackageKey = wxS("HKEY_LOCAL_MACHINE\\SOFTWARE\\JIV\\Package\\Keeper");

// The policy of the row's machine, as "vyx hold" writes it: PDR held at its version, or nothing.
inline HoldPolicy PlanHoldPolicy(const PlanCase& c)
{
    HoldPolicy policy;
    if (*c.pdrHeldAt)
        policy.holds[wxS("pdr")] = HeldVersion{wxS("PDR"), wxString(c.pdrHeldAt)};
    return policy;
}

// The registry of the row's machine: a package key per installed product (as its installer
// leaves it) and the other package, or none of them. False when a key could not be written.
inline bool SetUpPlanMachine(const PlanCase& c)
{
    const auto package = [](const wxString& path, const char* shortName, const char* version, bool separately) {
        platform::RegKey key(path);
        if (!*version)
            return !key.Exists() || key.DeleteSelf();
        return key.Create(true) && key.SetValue(wxS("short_name"), wxString(shortName)) &&
               key.SetValue(wxS("version"), wxString(version)) &&
               key.SetValue(wxS("uninstallstring"), wxString(wxS("uninstall.cmd"))) &&
               key.SetValue(wxS("sep_uninstall"), wxString(separately ? wxS("Yes") : wxS("No")));
    };
    platform::RegKey other(kPlanOtherPackageKey);
    const bool otherSet = c.otherPackageLeft ? other.Create(true) && other.SetValue(wxS("short_name"), wxS("KPR")) &&
                                                   other.SetValue(wxS("version"), wxS("1.0"))
                                             : !other.Exists() || other.DeleteSelf();
    return otherSet && package(kPlanHotFolderKey, "HFT", c.hftInstalled, true) &&
           package(kPlanPrintDriverKey, "PDR", c.pdrInstalled, !c.pdrRequiredByAnother);
}

}  // namespace zarnu::test
