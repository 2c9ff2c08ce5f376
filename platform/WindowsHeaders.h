#pragma once
// The Win32 headers as every Windows file of the system takes them: without the rarely used parts,
// and without the min and max macros that would break the standard library's.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
