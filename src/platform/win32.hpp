// The Windows API as the platform layer includes it: without the min/max
// macros that would clash with the standard library, and without the parts
// of <windows.h> that the layer never uses.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
