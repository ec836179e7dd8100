#pragma once
// Images held in the program (PNG bytes), turned into bitmaps with BitmapFromMemory
// where a window needs them. Plain data: no window header needed here.
#include <cstddef>

// The question-mark icon of the program's confirmation and warning dialogs.
extern const unsigned char kQuestionMarkImage[];
extern const size_t kQuestionMarkImageSize;
