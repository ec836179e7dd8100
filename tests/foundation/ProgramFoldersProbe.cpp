// Prints the folder helpers' view from inside a process of its own.
#include <cstdio>
#include <cstring>

#include "ProgramFolders.h"

int main(int argc, char** argv)
{
    const char* what = argc > 1 ? argv[1] : "";
    wxString answer;
    if (std::strcmp(what, "self-extractor") == 0)
        answer = GetSelfExtractorFolder();
    else if (std::strcmp(what, "executable") == 0)
        answer = GetExecutableFolder();
    else
        return 2;
    std::printf("[%s]\n", static_cast<const char*>(answer.utf8_str()));
    return 0;
}
