// The balloon after the installer's queue says what happened to which application, never
// "up to date" for a first installation or a removal, and that a restart is waiting.
#include <gtest/gtest.h>

#include "InstallNotice.h"

namespace {

// Builds one finished operation, counted as succeeded unless told otherwise.
FinishedOperation Op(const char* name, FinishedKind kind, bool succeeded = true)
{
    FinishedOperation operation;
    operation.name = name;
    operation.kind = kind;
    operation.succeeded = succeeded;
    return operation;
}

// Two names are joined with "and"; three take commas and a final "and". Kinds that differ give
// "Changes applied." with one sentence per operation. A failed operation sets the title by its own
// kind and hides the successful ones. The restart sentence comes after everything else.
TEST(InstallNotice, TellsWhatHappenedAndWhetherARestartWaits)
{
    using K = FinishedKind;
    // restart says whether a restart is waiting; title and text are the expected balloon.
    struct Case {
        const char* what;
        std::vector<FinishedOperation> operations;
        bool restart;
        const char* title;
        const char* text;
    };
    // The last case has no operations and still reads as an update, with a text naming no
    // application.
    const Case cases[] = {
        {"first install",
         {Op("Hot Folder Tool", K::Install)},
         false,
         "Installation succeeded.",
         "Hot Folder Tool is installed."},
        {"update", {Op("Hot Folder Tool", K::Update)}, false, "Update succeeded.", "Hot Folder Tool is up to date."},
        {"removal", {Op("Cloud Print Hub", K::Remove)}, false, "Removal succeeded.", "Cloud Print Hub was removed."},
        {"install with a restart",
         {Op("Print Driver", K::Install)},
         true,
         "Installation succeeded.",
         "Print Driver is installed. Restart your computer to finish."},
        {"two updates",
         {Op("A", K::Update), Op("B", K::Update)},
         false,
         "Update succeeded.",
         "A and B are up to date."},
        {"three installs",
         {Op("A", K::Install), Op("B", K::Install), Op("C", K::Install)},
         false,
         "Installation succeeded.",
         "A, B and C are installed."},
        {"mixed",
         {Op("A", K::Install), Op("B", K::Update), Op("C", K::Remove)},
         false,
         "Changes applied.",
         "A is installed. B is up to date. C was removed."},
        {"a failure wins",
         {Op("A", K::Update), Op("B", K::Install, false)},
         false,
         "Installation failed.",
         "B could not be changed. Click here for more details."},
        {"failed removal with restart",
         {Op("C", K::Remove, false)},
         true,
         "Removal failed.",
         "C could not be changed. Click here for more details. Restart your computer to finish."},
        {"nothing recorded", {}, false, "Update succeeded.", "Zarnu applications are up to date."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InstallNotice notice = DescribeFinishedOperations(c.operations, c.restart);
        EXPECT_EQ(notice.title, c.title);
        EXPECT_EQ(notice.text, c.text);
    }
}

}  // namespace
