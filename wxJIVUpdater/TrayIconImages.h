#pragma once
// The tray icon's six images (16 x 16 PNG with alpha), held in the program: the normal
// image, the updates-available image and four animation frames. Plain data: the tray
// icon decodes them with BitmapFromMemory.
#include <cstddef>

extern const unsigned char kTrayImageNormal[];
extern const size_t kTrayImageNormalSize;
extern const unsigned char kTrayImageUpdates[];
extern const size_t kTrayImageUpdatesSize;

constexpr int kTrayAnimationFrameCount = 4;

struct TrayImageBytes {
    const unsigned char* bytes;
    size_t size;
};
// Frame 0 to 3, in the order the animation shows them.
TrayImageBytes GetTrayAnimationFrame(int index);
