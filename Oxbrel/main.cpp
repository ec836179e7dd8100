// Entry point of the crash report sender: the GUI library's assertions off, its log level
// informational, the program's resources handed over, then the library's own entry.
#include <wx/app.h>
#include <wx/log.h>

#include "App.h"
#include "LaunchArguments.h"
#include "OxbrelResources.h"
#include "ProgramResources.h"

wxIMPLEMENT_APP_NO_MAIN(App);

int main(int argc, char** argv)
{
    size_t count = 0;
    const oxbrel::ProgramResource* catalogues = oxbrel::resources::Catalogues(count);
    oxbrel::AddProgramResources(catalogues, count);
#ifdef OXBREL_WITH_DATA_DOCUMENTS
    const oxbrel::ProgramResource* documents = oxbrel::resources::DataDocuments(count);
    oxbrel::AddProgramResources(documents, count);
#endif
    oxbrel::SetProgramArguments(argc, argv);

    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
