// Replays a fuzz target's corpus (files or folders given as arguments) once, so that
// every normal build and CI run checks that no stored input crashes a parser.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReplayFile(const wxString& path)
{
    FILE* f = fopen(path.utf8_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    wxLog::EnableLogging(false);  // parsers log their rejections; the replay needs no box or noise
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const wxString arg = wxString::FromUTF8(argv[i]);
        if (wxFileName::DirExists(arg)) {
            wxArrayString files;
            wxDir::GetAllFiles(arg, &files);
            files.Sort();
            for (const auto& f : files)
                replayed += ReplayFile(f) ? 1 : 0;
        } else if (ReplayFile(arg)) {
            ++replayed;
        } else {
            fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
    }
    printf("replayed %d inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}
