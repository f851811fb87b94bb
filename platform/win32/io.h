// What both programs' Windows layers share: the command line and names
// in UTF-8, the system's text for an error code, reads and writes of
// whole handles, and text onto a console.
//
// The programs work on bytes, and their words and names are UTF-8 here:
// the command line is read as the system holds it, in UTF-16, and every
// name goes back to UTF-16 for the system's wide calls, so that any name
// the system can hold works whatever the ANSI code page. A name may hold
// an unpaired surrogate, which UTF-8 has no form for; it is carried as
// the three bytes its code would have (WTF-8), and comes back unchanged.
#pragma once

#include <cstddef>
#include <string>

#include <windows.h>

// UTF-16 from UTF-8 (and WTF-8); false when `utf8` is no such text.
bool to_utf16(const char* utf8, std::wstring& out);
// UTF-8 (WTF-8 where a surrogate is unpaired) from UTF-16.
std::string to_utf8(const wchar_t* text, std::size_t size);

// The system's text for a Windows error code, as the programs' message
// lines give it (UTF-8): no full stop, no line end of its own.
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

// UTF-8 text turned into UTF-16 for WriteConsoleW, each LF as CR LF, a
// piece at a time: a character split between two pieces is kept until
// the next.
class console_text {
public:
    // Writes `data` to the console `h`; false on an error, with its code
    // in `error`.
    bool write(HANDLE h, const unsigned char* data, std::size_t size, DWORD& error);

private:
    unsigned long code_ = 0; // the character being read
    int missing_ = 0;        // its bytes still to come
};

// True when `h` is a console.
bool is_console(HANDLE h);

// Keeps `code` as the reason of the lister's last failure, which
// last_error() (platform.h) tells.
void keep_error(DWORD code);
