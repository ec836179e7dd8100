#pragma once
// Images held in the program (PNG bytes), turned into bitmaps with BitmapFromMemory
// where a window needs them. Plain data: no window header needed here.
#include <cstddef>

// The question-mark icon of the program's confirmation and warning dialogs.
extern const unsigned char kQuestionMarkImage[];
extern const size_t kQuestionMarkImageSize;

// The refresh icon of the main window's "Check for updates" button (28 x 28).
extern const unsigned char kCheckForUpdatesImage[];
extern const size_t kCheckForUpdatesImageSize;
