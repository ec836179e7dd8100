#pragma once
// Data the build generates into the executable, standing in for the resources of a
// Windows program: the four enciphered data documents (type "RCDATA", ids 200 to 203)
// and the translation catalogues (type "MOFILE", named like "OXBREL_DE_DE").
// The program's entry hands the generated tables over before the application starts;
// a test build registers its own, or none.
#include <cstddef>
#include <wx/string.h>

namespace oxbrel {

struct ProgramResource {
    const char* type;  // "RCDATA" or "MOFILE"
    int id;            // numeric id, 0 for a named resource
    const char* name;  // resource name, "" for a numbered one
    const unsigned char* data;
    size_t size;
};

inline constexpr const char* kResourceTypeData = "RCDATA";
inline constexpr const char* kResourceTypeCatalogue = "MOFILE";

// Adds a table (kept by pointer: generated tables are static). Later tables do not replace
// earlier entries of the same type and id or name; the first one found wins.
void AddProgramResources(const ProgramResource* items, size_t count);
void ClearProgramResources();

// Null when the program carries no such resource.
const ProgramResource* FindProgramResource(const char* type, int id);
// The name compares without case, as Windows compares resource names.
const ProgramResource* FindProgramResource(const char* type, const wxString& name);

// Every resource of a type, in the order added.
size_t CountProgramResources(const char* type);
const ProgramResource* ProgramResourceAt(const char* type, size_t index);

}  // namespace oxbrel
