/*
 * Decides whether a row or product answers to an id or a shown name given on the command line, and
 * whether a row contains every word of a search text. Matching ignores case throughout.
 */
#include "ProductSelection.h"

bool RowIsNamed(const ProductRow& row, const wxString& id)
{
    // An empty id never matches, either through RowMatchesId or through the name.
    return RowMatchesId(row, id) || (!id.empty() && row.name.IsSameAs(id, false));
}

bool ProductIsNamed(const Product& product, const wxString& id)
{
    if (ProductMatchesId(product, id))
        return true;
    // The name as the table shows it; the manager and hidden products stay out, as above.
    const wxString shown = product.GetDisplayName().empty() ? product.GetName() : product.GetDisplayName();
    // The shown name counts only for a product that ProductMatchesId accepts by its own short
    // name. A product that makes no row therefore cannot be reached by name.
    return !id.empty() && ProductMatchesId(product, product.GetShortName()) && shown.IsSameAs(id, false);
}

bool RowHoldsText(const ProductRow& row, const wxString& text)
{
    // Newlines join the fields, so a word without a newline cannot match across the end of one
    // field and the start of the next.
    wxString haystack = row.id + wxS("\n") + row.name + wxS("\n") + row.module;
    for (const wxString& line : row.description)
        haystack << wxS("\n") << line;
    haystack.MakeLower();
    bool anyWord = false;
    // Words are split on spaces, with no escape character, and trimmed. Blank words are skipped,
    // and every remaining word must be found. A text with no words matches nothing.
    for (wxString word : wxSplit(text, ' ', '\0')) {
        if (word.Trim().Trim(false).empty())
            continue;
        anyWord = true;
        if (!haystack.Contains(word.MakeLower()))
            return false;
    }
    return anyWord;
}
