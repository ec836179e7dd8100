/*
 * Serves translation catalogues to the GUI library's translation lookup from the program's
 * embedded resources instead of files: each catalogue is found by its resource name, and the
 * languages on offer for a domain are listed from those names.
 */
#include "ResourceTranslationsLoader.h"

#include "ProgramResources.h"

wxMsgCatalog* ResourceTranslationsLoader::LoadCatalog(const wxString& domain, const wxString& lang)
{
    const oxbrel::ProgramResource* resource =
        oxbrel::FindProgramResource(oxbrel::kResourceTypeCatalogue, domain + "_" + lang);
    if (!resource || resource->size == 0)
        return nullptr;
    // The buffer does not own the resource's bytes, so they must stay valid while the catalogue is
    // in use.
    return wxMsgCatalog::CreateFromData(
        wxScopedCharBuffer::CreateNonOwned(reinterpret_cast<const char*>(resource->data), resource->size), domain);
}

wxArrayString ResourceTranslationsLoader::GetAvailableTranslations(const wxString& domain) const
{
    wxArrayString languages;
    const wxString prefix = domain.Upper() + "_";
    const size_t count = oxbrel::CountProgramResources(oxbrel::kResourceTypeCatalogue);
    for (size_t i = 0; i < count; ++i) {
        const wxString name = wxString::FromUTF8(oxbrel::ProgramResourceAt(oxbrel::kResourceTypeCatalogue, i)->name);
        if (!name.Upper().StartsWith(prefix))
            continue;
        // Stored upper-case: "DE_DE" is the language code de_DE.
        wxString code = name.Mid(prefix.length());
        const wxString language = code.BeforeFirst('_').Lower();
        // A code with no "_" has no country: "FR" gives "fr", and "PT_BR" gives "pt_BR".
        const wxString country = code.Contains("_") ? "_" + code.AfterFirst('_').Upper() : wxString();
        languages.push_back(language + country);
    }
    return languages;
}
