/*
 * Keeps, under one mutex, an ordered list of pointers to the generated resource tables. Lookups
 * scan that list in the order the tables were added, so the earliest matching entry wins.
 */
#include "ProgramResources.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace oxbrel {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<const ProgramResource*> items;
};

Registry& Resources()
{
    // Created on first use, so tables may be added before any other static is ready.
    static Registry registry;
    return registry;
}

template <typename Match>
const ProgramResource* FindFirst(const char* type, Match match)
{
    Registry& r = Resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const ProgramResource* item : r.items)
        if (std::strcmp(item->type, type) == 0 && match(*item))
            return item;
    return nullptr;
}

}  // namespace

void AddProgramResources(const ProgramResource* items, size_t count)
{
    Registry& r = Resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (size_t i = 0; i < count; ++i)
        r.items.push_back(&items[i]);
}

void ClearProgramResources()
{
    Registry& r = Resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.items.clear();
}

const ProgramResource* FindProgramResource(const char* type, int id)
{
    // Only numbered entries (empty name) match an id, so a named entry whose id is 0 is never
    // found by FindProgramResource(type, 0).
    return FindFirst(type, [id](const ProgramResource& item) { return item.name[0] == '\0' && item.id == id; });
}

const ProgramResource* FindProgramResource(const char* type, const wxString& name)
{
    // An empty name returns null, never matching a numbered entry.
    if (name.empty())
        return nullptr;
    return FindFirst(type, [&name](const ProgramResource& item) {
        return item.name[0] != '\0' && name.IsSameAs(wxString::FromUTF8(item.name), false);
    });
}

size_t CountProgramResources(const char* type)
{
    Registry& r = Resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    size_t count = 0;
    for (const ProgramResource* item : r.items)
        if (std::strcmp(item->type, type) == 0)
            ++count;
    return count;
}

const ProgramResource* ProgramResourceAt(const char* type, size_t index)
{
    Registry& r = Resources();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const ProgramResource* item : r.items)
        if (std::strcmp(item->type, type) == 0 && index-- == 0)
            return item;
    return nullptr;
}

}  // namespace oxbrel
