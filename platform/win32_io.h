// What both programs' Windows layers share: the system's text for an
// error code, and reads and writes of whole handles.
#pragma once

#include <cstddef>

#include <windows.h>

// The system's text for a Windows error code, as the programs' message
// lines give it: no full stop, no line end of its own.
const char* win32_reason(DWORD code);

// ReadFile: the count, 0 at the end (also when the other end of a pipe
// is closed), -1 on an error with its code in `error`.
long read_some(HANDLE h, unsigned char* buf, std::size_t size, DWORD& error);

// True when both handles are the same file on a disk: the same volume
// serial number and file index.
bool same_file(HANDLE a, HANDLE b);

// WriteFile until all of `data` is written; false on an error, with its
// code in `error`.
bool write_all(HANDLE h, const unsigned char* data, std::size_t size, DWORD& error);
