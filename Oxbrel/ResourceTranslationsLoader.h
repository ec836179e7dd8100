#pragma once
// Finds translation catalogues among the program's resources: the catalogue of a domain
// and language is the "MOFILE" resource named domain, "_" and the language code
// ("OXBREL_DE_DE"), compared without case.
#include <wx/arrstr.h>
#include <wx/translation.h>

class ResourceTranslationsLoader : public wxTranslationsLoader {
public:
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override;
    wxArrayString GetAvailableTranslations(const wxString& domain) const override;
};
