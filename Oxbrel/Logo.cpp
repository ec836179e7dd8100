/*
 * Finds the image resource named OXBREL_LOGO and decodes it, falling back to a blank, fully
 * transparent 48 x 48 image.
 */
#include "Logo.h"

#include <cstring>
#include <wx/log.h>
#include <wx/mstream.h>

#include "OxbrelResources.h"

namespace oxbrel {

wxImage LogoImage()
{
    size_t count = 0;
    const ProgramResource* images = resources::Images(count);
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(images[i].name, "OXBREL_LOGO") != 0 || !images[i].data)
            continue;
        wxLogNull noLog;
        wxMemoryInputStream in(images[i].data, images[i].size);
        wxImage image(in, wxBITMAP_TYPE_ANY);
        // A resource that fails to decode is skipped, and the search goes on to a later one with
        // the same name.
        if (image.IsOk())
            return image;
    }
    // Without the logo the window still works: an empty, transparent square.
    wxImage blank(48, 48);
    blank.InitAlpha();
    std::memset(blank.GetAlpha(), 0, 48 * 48);
    return blank;
}

}  // namespace oxbrel
