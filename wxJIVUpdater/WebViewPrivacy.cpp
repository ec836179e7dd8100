#include "WebViewPrivacy.h"

#include "LibrarySymbol.h"

#include "Logger.h"
#include "platform/Files.h"

namespace {

// GLib's calls, looked up in the process (the GUI library has loaded them): the program
// builds without the engine's headers.
using UserFolder = const char* (*)();
using ProgramName = const char* (*)();
using DefaultContext = void* (*)();
using SetCacheModel = void (*)(void* context, int model);

// WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER: no memory and no disk cache for resources.
constexpr int kCacheModelWithoutCaches = 0;

// The engine names its folders after the program, as GLib knows it.
wxString EngineFolder(const char* userFolderCall)
{
    const auto userFolder = LibrarySymbol<UserFolder>(userFolderCall);
    const auto programName = LibrarySymbol<ProgramName>("g_get_prgname");
    if (!userFolder || !programName)
        return wxString();
    const char* base = userFolder();
    const char* program = programName();
    if (!base || !*base)
        return wxString();
    return wxString::FromUTF8(base) + "/" + wxString::FromUTF8(program && *program ? program : "webkitgtk");
}

}  // namespace

std::vector<wxString> GetWebViewPrivateFolders()
{
    std::vector<wxString> folders;
    for (const wxString& folder : {EngineFolder("g_get_user_data_dir"), EngineFolder("g_get_user_cache_dir")})
        if (!folder.empty())
            folders.push_back(folder);
    return folders;
}

bool PrepareWebViewPrivacy()
{
    // The one browser context that every web view of the library shares. Its disk cache
    // would keep the cloud's answers, the account page's address with the tokens among
    // them, also when a server asks it not to: it is switched off before the first load.
    const auto defaultContext = LibrarySymbol<DefaultContext>("webkit_web_context_get_default");
    const auto setCacheModel = LibrarySymbol<SetCacheModel>("webkit_web_context_set_cache_model");
    if (defaultContext && setCacheModel && defaultContext())
        setCacheModel(defaultContext(), kCacheModelWithoutCaches);
    else
        VYX_LOG(Error) << "The web view's cache cannot be switched off";
    bool ok = true;
    for (const wxString& folder : GetWebViewPrivateFolders())
        if (!platform::MakePrivateFolder(folder)) {
            VYX_LOG(Error) << "The web view folder " << folder << " cannot be made private";
            ok = false;
        }
    return ok;
}
