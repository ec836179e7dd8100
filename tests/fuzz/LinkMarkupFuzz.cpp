// fuzz-libs: zarnu_engine
// The markup of product descriptions from the release service: links, placeholders and
// style blocks on arbitrary text. Checks that a parse keeps the text it does not consume.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "LinkMarkup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);

    const LinkMarkup markup = ParseLinkMarkup(text);
    if (!markup.HasLinks() && markup.leading != text)
        abort();  // without a usable link the text stays whole
    size_t shown = markup.leading.length();
    for (const MarkupLink& link : markup.links)
        shown += link.address.length() + link.label.length() + link.trailing.length();
    if (shown > text.length())
        abort();

    const std::map<wxString, wxString> values{{"MODEL", "x%REPLACE%MODEL%REPLACE_END%"}, {"", "e"}};
    wxString paragraph = text;
    if (!FillDescriptionPlaceholders(paragraph, values) && paragraph != text)
        abort();  // a dropped paragraph is left untouched

    for (const bool merge : {false, true}) {
        const std::vector<StyledPiece> pieces = ParseStyledText(markup.leading, merge);
        if (!merge && !markup.leading.empty() && pieces.empty())
            abort();
    }
    return 0;
}
