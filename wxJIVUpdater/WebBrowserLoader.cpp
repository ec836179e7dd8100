// Finds and loads the web view module (WebBrowserModule.h).
#include <dlfcn.h>

#include <string>

#include <wx/string.h>

#include "GlobalUtils.h"
#include "Logger.h"
#include "WebBrowserModule.h"

namespace {

const char* const kModuleName = "libzarnu_webview.so";

using ModuleEntry = const WebBrowserModule* (*)();

const WebBrowserModule* LoadModule()
{
    // A program that links the module already has it.
    void* entry = ::dlsym(RTLD_DEFAULT, ZARNU_WEB_BROWSER_MODULE_ENTRY);
    if (!entry) {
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
    return reinterpret_cast<ModuleEntry>(entry)();
}

}  // namespace

const WebBrowserModule* GetWebBrowserModule()
{
    static const WebBrowserModule* const module = LoadModule();
    return module;
}
