// fuzz-libs: zarnu_gui
// The reading of cloud page addresses (query pairs, page command, page type, app action
// test, token removal for logs) on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QIVUtility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString url = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    QIVUtility::ParseUrlQuery(url);
    QIVUtility::GetPageCommand(url);
    QIVUtility::GetWebPageType(url);
    QIVUtility::IsAppActionRequest(url);
    const wxString masked = QIVUtility::RemoveTokensFromURL(url);
    if (masked.length() > url.length())
        __builtin_trap();  // leaving values out never makes an address longer
    return 0;
}
