// Messages of both programs on standard error: "PROGRAM: WHAT: WHY" and a
// line end. Each part is shown as a name is (put_shown, text/text.h): a
// control character in a message (a name can hold any) is escaped, each
// of its bytes in octal (\033), never sent raw to the terminal.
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

// The system's standard error: all of `data`, best effort, with the
// system's line end for each LF.
void err_write(const char* data, std::size_t size);
