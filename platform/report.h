// Messages of both programs on standard error: "PROGRAM: WHAT: WHY" and a
// line end, written at once. One implementation per system, in the
// calls both programs' layers share (posix_io.cc, win32_io.cc).
#pragma once

// The program's name in its messages; each program defines it.
extern const char program_name[];

// Best effort: a message that cannot be written is lost.
void report(const char* what, const char* why);
