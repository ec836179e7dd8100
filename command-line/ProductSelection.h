#pragma once
// How an administrator names and finds products on the command line: by short name, module
// name, catalogue id or the name the table shows (case ignored), and by words of the name
// or description (search).
#include <vector>

#include <wx/string.h>

#include "Product.h"
#include "ProductTable.h"

// The id matches the row or product as RowMatchesId does, or equals its shown name.
bool RowIsNamed(const ProductRow& row, const wxString& id);
bool ProductIsNamed(const Product& product, const wxString& id);

// Every word of text is in the row's id, name, module or description (case ignored).
bool RowHoldsText(const ProductRow& row, const wxString& text);
