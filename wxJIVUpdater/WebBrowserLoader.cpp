// Finds and loads the web view module (WebBrowserModule.h).
#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <wx/string.h>

#include "GlobalUtils.h"
#include "Logger.h"
#include "WebBrowserModule.h"

namespace {

const char* const kModuleName = "libzarnu_webview.so";

using ModuleEntry = const WebBrowserModule* (*)();

// The files mapped into the process before the module came, which the engine's libraries
// are not among.
std::set<std::string>& FilesBeforeTheEngine()
{
    static std::set<std::string> files;
    return files;
}

// Calls visit(start, end, path) for each mapping of a file into the process.
template <typename Visit>
void ForEachMappedFile(Visit visit)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        const size_t path = line.find(" /");
        if (path == std::string::npos || std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2)
            continue;
        visit(start, end, line.substr(path + 1));
    }
}

// Once no web view lives (the engine's processes have ended): the libraries the engine
// brought (the engine, its script engine, the speech and graphics libraries it loads) cannot
// be unloaded, but the pages of theirs that the process only reads from the file need not
// stay mapped.
void DropTheEnginesFilePages()
{
    DropReadOnlyFilePages(FilesBeforeTheEngine());
}

const WebBrowserModule* LoadModule()
{
    // A program that links the module already has it.
    void* entry = ::dlsym(RTLD_DEFAULT, ZARNU_WEB_BROWSER_MODULE_ENTRY);
    const bool linked = entry != nullptr;
    if (!entry) {
        ForEachMappedFile(
            [](unsigned long, unsigned long, const std::string& path) { FilesBeforeTheEngine().insert(path); });
        // The tool folder beside the executable, then the program's own library path.
        const std::string besideProgram(wxString(GetExecutableFolder() + "updater_lib/Win/" + kModuleName).utf8_str());
        wxString reason;
        for (const std::string& path : {besideProgram, std::string(kModuleName)}) {
            // Global, so that the engine's own calls can be looked up in the process.
            if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
                entry = ::dlsym(handle, ZARNU_WEB_BROWSER_MODULE_ENTRY);
                break;
            }
            if (reason.empty())
                reason = wxString::FromUTF8(::dlerror());
        }
        if (!entry) {
            VYX_LOG(Error) << "The web view module cannot be loaded: " << reason;
            return nullptr;
        }
    }
    const WebBrowserModule* module = reinterpret_cast<ModuleEntry>(entry)();
    if (module && !linked)
        module->setNoViewHandler(DropTheEnginesFilePages);
    return module;
}

}  // namespace

// The pages come again from the file (most often from the page cache) when they are read
// next. A mapping that has a page of its own (relocations written before it was made
// read-only) keeps all its pages: dropping that page would lose what was written. Nothing
// writes to a read-only mapping, so what is read here still holds when it is dropped.
// (Paging the files out instead would leave every page that another program maps.)
void DropReadOnlyFilePages(const std::set<std::string>& keep)
{
    std::ifstream smaps("/proc/self/smaps");
    unsigned long start = 0, end = 0;
    bool candidate = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0, to = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, permissions) == 3) {
            const size_t path = line.find(" /");
            start = from;
            end = to;
            candidate = path != std::string::npos && permissions[1] != 'w' && permissions[3] == 'p' &&
                        !keep.count(line.substr(path + 1));
        } else if (candidate && line.compare(0, 10, "Anonymous:") == 0) {
            candidate = false;
            if (std::strtoul(line.c_str() + 10, nullptr, 10) == 0)
                ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
        }
    }
}

const WebBrowserModule* GetWebBrowserModule()
{
    static const WebBrowserModule* const module = LoadModule();
    return module;
}
