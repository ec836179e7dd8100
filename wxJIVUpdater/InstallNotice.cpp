/*
 * Turns the installer queue's finished operations into one balloon title and text. NamesOf groups
 * the names by kind and outcome, and JoinNames joins each group into a readable list. Any failure
 * replaces the whole success message. A waiting restart is appended last, whichever branch chose
 * the text.
 */
#include "InstallNotice.h"

#include <wx/intl.h>

namespace {

// "A", "A and B", "A, B and C".
wxString JoinNames(const std::vector<wxString>& names)
{
    // Every name after the first gets a separator, and the last one gets the translated " and "
    // instead of a comma: for {A, B, C}, ", " goes before B (i 1) and " and " before C (i 2, the
    // last).
    wxString joined;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            joined += i + 1 == names.size() ? wxString(_(" and ")) : wxString(wxS(", "));
        joined += names[i];
    }
    return joined;
}

// Keeps the queue's order and does not deduplicate, so a product listed twice is named twice.
std::vector<wxString> NamesOf(const std::vector<FinishedOperation>& operations, FinishedKind kind, bool succeeded)
{
    std::vector<wxString> names;
    for (const FinishedOperation& operation : operations)
        if (operation.kind == kind && operation.succeeded == succeeded)
            names.push_back(operation.name);
    return names;
}

}  // namespace

InstallNotice DescribeFinishedOperations(const std::vector<FinishedOperation>& operations, bool restartWaiting)
{
    InstallNotice notice;
    const std::vector<wxString> installed = NamesOf(operations, FinishedKind::Install, true);
    const std::vector<wxString> updated = NamesOf(operations, FinishedKind::Update, true);
    const std::vector<wxString> removed = NamesOf(operations, FinishedKind::Remove, true);
    std::vector<wxString> failed;
    // The title follows the kind of the first failure only: a failed install followed by a failed
    // removal reads "Installation failed." while both names are listed.
    FinishedKind failedKind = FinishedKind::Update;
    for (const FinishedOperation& operation : operations) {
        if (!operation.succeeded) {
            if (failed.empty())
                failedKind = operation.kind;
            failed.push_back(operation.name);
        }
    }

    // Once anything failed, the successful operations are not mentioned at all.
    if (!failed.empty()) {
        notice.title = failedKind == FinishedKind::Install  ? _("Installation failed.")
                       : failedKind == FinishedKind::Remove ? _("Removal failed.")
                                                            : _("Update failed.");
        notice.text = wxString::Format(_("%s could not be changed. Click here for more details."), JoinNames(failed));
    } else if (operations.empty()) {
        notice.title = _("Update succeeded.");
        notice.text = _("Zarnu applications are up to date.");
    } else {
        // Counts how many kinds succeeded: installs and updates both present give 2 and the
        // neutral "Changes applied.".
        const int kinds = (installed.empty() ? 0 : 1) + (updated.empty() ? 0 : 1) + (removed.empty() ? 0 : 1);
        if (kinds > 1)
            notice.title = _("Changes applied.");
        else if (!installed.empty())
            notice.title = _("Installation succeeded.");
        else if (!removed.empty())
            notice.title = _("Removal succeeded.");
        else
            notice.title = _("Update succeeded.");
        // The sentences come in a fixed order (installed, updated, removed) and are joined by
        // single spaces.
        std::vector<wxString> sentences;
        if (!installed.empty())
            sentences.push_back(wxString::Format(installed.size() == 1 ? _("%s is installed.") : _("%s are installed."),
                                                 JoinNames(installed)));
        if (!updated.empty())
            sentences.push_back(wxString::Format(updated.size() == 1 ? _("%s is up to date.") : _("%s are up to date."),
                                                 JoinNames(updated)));
        if (!removed.empty())
            sentences.push_back(wxString::Format(removed.size() == 1 ? _("%s was removed.") : _("%s were removed."),
                                                 JoinNames(removed)));
        for (const wxString& sentence : sentences)
            notice.text += (notice.text.empty() ? wxString() : wxString(wxS(" "))) + sentence;
    }
    if (restartWaiting)
        notice.text += wxS(" ") + wxString(_("Restart your computer to finish."));
    return notice;
}
