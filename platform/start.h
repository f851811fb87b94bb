// What each program does first, before it opens anything. One
// implementation per system (posix/start.cc, win32/start.cc, dos/start.cc).
#pragma once

// What a write to a pipe that nobody reads any more does: end the program
// by its signal (the lister, as any filter), or fail as any other write,
// so that the program can tidy up and say so (the packer).
enum class broken_pipe { ends_the_program, is_an_error };

// On POSIX systems: opens /dev/null on each of descriptors 0, 1 and 2
// that is closed, so that no file of the program's own takes one of
// their numbers, and has a write past the file size limit (SIGXFSZ),
// and a broken pipe when so asked, fail as an error. On failure it says
// so as `name: /dev/null: WHY` and ends the program with status 1.
void program_start(const char* name, broken_pipe pipe);
