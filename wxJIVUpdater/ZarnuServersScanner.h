#pragma once
// The print servers that the job-management client is connected to, read through its
// library "RUZSharedServices.dll": which codebases (server software generations) an
// update's DISABLE_UPDATE rule would drop, the warning before such an update, and the
// extension products the connected servers need. Also the once-only repair of an outdated
// "zarnu.server.mask" file on a print server.
//
// Every scan asks the library afresh; nothing about the servers is cached. The library
// is loaded on the first call that finds it, from the executable's folder only, and
// unloaded at process exit. Any thread may scan; the warning dialog belongs to the
// user-interface thread.
#include <map>
#include <set>
#include <string>

#include <wx/string.h>

struct UpdateInfo;

class ZarnuServersScanner {
public:
    // The modal warning of ShowUpdateWarningDialog; defined with the window modules in
    // ZarnuServersWarningDialog.h (GUI library).
    class WarningDialog;

    // Scan results.
    enum ScanResult {
        SCAN_ALL_SUPPORTED = 0,   // empty rule, or no connected codebase at or below the rule's
        SCAN_NONE_SUPPORTED = 1,  // every counted server loses support and no other server was seen
        SCAN_SOME_SUPPORTED = 2,  // some lose support, another server keeps it (or was not counted)
    };

    // Fills the text (UTF-8) with the library's connected-servers document. A library
    // that cannot be loaded, or lacks the export, leaves the text as it was.
    static void GetConnectedServersInfo(std::string& info);

    // The codebases of the connected servers of the two counted types; otherServer is set
    // for a server of another type, without codebase or type, or with a codebase that is
    // no text starting with a decimal number.
    static void GetConnectedCodebases(std::set<int>& codebases, bool& otherServer);

    // rule: the DISABLE_UPDATE value ({"codebase":N}). Adds the connected codebases at or
    // below N to unsupported and returns a ScanResult. An empty rule returns 0 at once,
    // without asking the library.
    static int ScanZarnuServerData(const wxString& rule, std::set<int>& unsupported);

    // product id -> model names of the connected servers that need that product.
    static void GetRUZExtensionProductID(std::map<wxString, std::set<wxString>>& productModels);

    // "10/10q", "TUVO1/TUVO1 Pro", ... for the known codebases, else the number.
    static wxString GetCodebaseDisplayName(int codebase);
    // Each number followed by ", ".
    static wxString JoinCodebases(const std::set<int>& codebases);
    // The translated warning naming the unsupported generations and the short version.
    static wxString GetUnsupportedServersMessage(const wxString& version, const std::set<int>& unsupported);

    // Scans the rule; when some connected server would lose support, shows the warning
    // modally (with the modal-dialog flag raised) and sets proceed to whether the user
    // chose Continue. False (proceed untouched) when no warning was needed.
    // User-interface thread only; defined in the GUI library.
    static bool ShowUpdateWarningDialog(const wxString& version, const wxString& rule, bool& proceed);
};

// Index of the newest record that is newer than minimumVersion and that its
// DISABLE_UPDATE rule does not hold back (a rule that drops every connected server holds a
// record back unless installedVersion is at least the record's version); -1 when none.
// Null records and records without a version are passed over.
int CheckDisableUpdateRule(const wxString& installedVersion, const wxString& minimumVersion, int count,
                           UpdateInfo* const* records);

// On a print server, once: replaces the analytics companion's "zarnu.server.mask" when it
// dates from April 2019 with the copy in the tool folder. The preference
// "check_server_mask" records the outcome ("Replaced", "NotRequired", or "Check" to try
// again at the next call).
void ReplaceZarnuServerMaskFile();

// The readers of the connected-servers document and of the rule behind the scans above,
// on a given text (no library involved).
namespace servers_document {
// As GetConnectedCodebases, from the document's text.
void ReadConnectedCodebases(const std::string& info, std::set<int>& codebases, bool& otherServer);
// As GetRUZExtensionProductID, from the document's text.
void ReadExtensionProducts(const std::string& info, std::map<wxString, std::set<wxString>>& productModels);
// The integer member "codebase" of the rule's JSON object, else 0.
int RuleCodebase(const wxString& rule);
}  // namespace servers_document

// <executable folder>/RUZSharedServices.dll, or the test's path.
wxString GetRUZSharedServicesPath();

// Tests only: load the library from this path instead (before the first load); and take
// the replacement mask file from this folder instead of the tool folder.
void SetRUZSharedServicesPathForTesting(const wxString& path);
void SetServerMaskSourceFolderForTesting(const wxString& folder);
