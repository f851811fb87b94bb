// The system's text for a Windows error code, as the programs' message
// lines give it: no full stop, no line end of its own.
#pragma once

#include <windows.h>

const char* win32_reason(DWORD code);
