// Messages of both programs on standard error: "PROGRAM: WHAT: WHY" and a
// line end. A control character in a message (a name can hold any) is
// shown escaped, each of its bytes in octal (\033), never sent raw to the
// terminal: the C0 controls and DEL, and the C1 controls, U+0080 to
// U+009F in UTF-8 (\302\233) and the bytes 80 to 9F outside a UTF-8
// character (\233), which 8-bit terminals obey. (On MS-DOS, whose code
// page shows 80 to 9F as letters, only C0 and DEL.)
//
// Freestanding: report.cc formats, and each system's layer writes
// (err_write, in posix/io.cc, win32/io.cc, dos/output.cc).
#pragma once

#include <cstddef>
#include <initializer_list>

// The program's name in its messages; each program defines it.
extern const char program_name[];

// Best effort: a message that cannot be written is lost. The parts of
// `why` are written one after the other.
void report(const char* what, std::initializer_list<const char*> why);
inline void report(const char* what, const char* why)
{
    report(what, {why});
}

// Writes `text` as a message shows it: every control character escaped,
// all else (UTF-8 characters too) as it is.
// Calls `put` with each piece.
void put_shown(const char* text, void (*put)(void* context, const char* data, std::size_t size), void* context);

// The system's standard error: all of `data`, best effort, with the
// system's line end for each LF.
void err_write(const char* data, std::size_t size);
