// A function of a library the process already runs on (GTK, GLib, WebKit, ATK), found by its
// name: the programs are built without those libraries' headers and do not link each of them.
#pragma once

#ifndef _WIN32
#include <dlfcn.h>

// Null when no loaded library has the function.
template <typename Function>
Function LibrarySymbol(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}
#endif
