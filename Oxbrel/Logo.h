#pragma once
// The 48 x 48 logo with alpha that the program carries (a PNG generated into it at build
// time), decoded with automatic type detection.
#include <wx/image.h>

namespace oxbrel {

wxImage LogoImage();

}  // namespace oxbrel
