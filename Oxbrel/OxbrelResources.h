#pragma once
// The tables the build generates from the sources in resources/: the translation
// catalogues (library oxbrel_catalogues) and the enciphered data documents (library
// oxbrel_documents, left out of test builds that place their own data files).
#include <cstddef>

#include "ProgramResources.h"

namespace oxbrel::resources {

const ProgramResource* Catalogues(size_t& count);
const ProgramResource* DataDocuments(size_t& count);
// Images of the window (type "PNG"; "OXBREL_LOGO"), part of the window library.
const ProgramResource* Images(size_t& count);

}  // namespace oxbrel::resources
