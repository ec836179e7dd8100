/*
 * Maps a plan step's verdict to an exit code and gives the one-line reason for a step that does
 * not run, in words that name the product. ManagerGoesTooText supplies the sentence that StepText
 * adds to removals.
 */
#include "PlanText.h"

#include "ExitCodes.h"
#include "HoldPolicy.h"
#include "TerminalText.h"

int ExitCodeForPlanStep(const ProductPlan& step)
{
    // Refused verdicts break out of the switch to EXIT_FAILED, and so does any value the switch
    // does not list.
    switch (step.verdict) {
    case PlanVerdict::Runs: return EXIT_DONE;
    case PlanVerdict::UpToDate:
    case PlanVerdict::NotInstalled:
    case PlanVerdict::NotOffered:
    case PlanVerdict::Held: return EXIT_NOTHING_TO_DO;
    case PlanVerdict::RequiredByAnother:
    case PlanVerdict::ResourcesMissing:
    case PlanVerdict::NeedsSignIn:
    case PlanVerdict::NotRemovable: break;
    }
    return EXIT_FAILED;
}

wxString DescribeNotRunning(const ProductPlan& step)
{
    // The step must carry a product; it is dereferenced without a check.
    const Product& product = *step.product;
    const wxString id = SafeField(product.GetShortName());
    const wxString installed = SafeField(product.GetInstalledVersionText());
    switch (step.verdict) {
    // A step that runs falls through to the empty string at the end.
    case PlanVerdict::Runs: break;
    case PlanVerdict::UpToDate: return id + wxS(" ") + installed + wxS(" is installed and up to date.");
    case PlanVerdict::NotInstalled:
        // A missing product reads differently for removal and install. For an install or upgrade,
        // the line suggests the install command with the same id.
        return step.operation == PlanKind::Remove
                   ? id + wxS(" is not installed.")
                   : id + wxS(" is not installed; \"vyx install ") + id + wxS("\" installs it.");
    case PlanVerdict::NotOffered: return wxS("No package of ") + id + wxS(" is offered.");
    case PlanVerdict::Held:
        // A hold on a product that is not installed shows "(not installed)" in place of a version,
        // for example "abc (not installed): <hold> ("vyx unhold abc" releases it)."
        return id + wxS(" ") + (installed.empty() ? wxString(wxS("(not installed)")) : installed) + wxS(": ") +
               SafeField(DescribeHold(product)) + wxS(" (\"vyx unhold ") + id + wxS("\" releases it).");
    case PlanVerdict::RequiredByAnother:
        return id + wxS(" cannot be removed on its own: it is required by another installed product; remove that "
                        "product instead.");
    case PlanVerdict::ResourcesMissing:
        return wxS("Installation resources are missing. Zarnu Software Manager will not be able to manage the "
                   "installed package ") +
               id + wxS(".");
    case PlanVerdict::NeedsSignIn:
        return id + wxS(" needs a signed-in cloud account: sign in in Zarnu Software Manager first.");
    case PlanVerdict::NotRemovable:
        return id + wxS(" is Zarnu Software Manager itself: it is not removed from inside itself.");
    }
    return wxString();
}

wxString ManagerGoesTooText()
{
    return wxS("No product would be left: Zarnu Software Manager would remove itself too.");
}
