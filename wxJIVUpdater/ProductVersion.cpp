// The manager's version, alone in its file: an executable that carries another version
// (the demo's "newer manager" package) compiles this file with its own
// ZARNU_PRODUCT_VERSION, and the library's copy is then not linked in.
#include "UIConstants.h"

#ifndef ZARNU_PRODUCT_VERSION
#define ZARNU_PRODUCT_VERSION "7.2.0.13"
#endif

const wxString& GetProductVersion()
{
    static const wxString version = wxString::FromAscii(ZARNU_PRODUCT_VERSION);
    return version;
}
