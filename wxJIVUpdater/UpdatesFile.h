#pragma once
// "updates.json" in the "External" folder of the user data folder: for other programs, the
// product id and available version of each installed product that has an update. Written
// by every front end after a check and after installations.
#include <wx/string.h>

#include "Product.h"

const wxString& UpdatesJsonPath();

// Replaces the file in one step from the products (removes it when none has an update).
void WriteUpdatesJson(const ProductList& products);
