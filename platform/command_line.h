// The program's words, as main hands them on to the program's work. On
// Windows they are read from the command line as the system holds it,
// in UTF-16, and handed on in UTF-8 (see win32/io.h), so that a name
// outside the ANSI code page survives; on POSIX they are main's own. One
// implementation per system, in the calls both programs share
// (posix/start.cc, win32/start.cc, dos/start.cc).
#pragma once

// Replaces argc and argv, when the system has words of its own.
void program_words(int& argc, char**& argv);
