#pragma once
// Binary interface of the analytics library "Fennimeter.dll" (tool folder): two exports
// that write the machine's identity texts into caller-owned buffers. Shared by the
// library and the program's loader so both agree on the buffer size.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Each buffer the program hands over holds this many bytes.
enum { kFennimeterBufferSize = 2048 };

// Write a zero-terminated UTF-8 text into buffer, cut to fit bufferSize bytes with its
// terminator, and return 0; any other result is a failure and the buffer means nothing.
// The size travels with the buffer so that no answer can run past its end; a library
// that ignores it is still call-compatible with the one-argument form.
typedef int32_t (*GetSystemUUIDFn)(char* buffer, int32_t bufferSize);
typedef int32_t (*GetNIDFn)(char* buffer, int32_t bufferSize);

#ifdef __cplusplus
}
#endif
