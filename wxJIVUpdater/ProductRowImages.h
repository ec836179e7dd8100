#pragma once
// The small images of a product row, held in the program as PNG bytes (decoded with
// BitmapFromMemory where the row is built). Plain data: no window header needed here.
#include <cstddef>

// Expand arrow of the description: closed and open.
extern const unsigned char kRowCollapsedArrowImage[];
extern const size_t kRowCollapsedArrowImageSize;
extern const unsigned char kRowExpandedArrowImage[];
extern const size_t kRowExpandedArrowImageSize;

// Pause/resume button of a running download, and the cancel button.
extern const unsigned char kRowPauseImage[];
extern const size_t kRowPauseImageSize;
extern const unsigned char kRowResumeImage[];
extern const size_t kRowResumeImageSize;
extern const unsigned char kRowCancelImage[];
extern const size_t kRowCancelImageSize;

// Remove button shown while the pointer is over an installed product's row.
extern const unsigned char kRowRemoveImage[];
extern const size_t kRowRemoveImageSize;
