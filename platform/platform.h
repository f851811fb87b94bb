// The operating-system layer: the document file, standard output and
// standard error, and the keyboard. One implementation per system
// (platform_posix.cc, platform_win32.cc); nothing above this header
// knows which one it runs on.
#pragma once

#include <csignal>
#include <cstddef>

// The program's name for its own messages ("ruxdoc", "ruxpack").
extern const char* program_name;

// The document: opened read-only, bytes delivered as stored. A name that
// cannot be opened as a file (absent, no access, a folder) fails.
bool doc_open(const char* name);
// Reads up to `size` bytes: the count, 0 at the end, -1 on an error.
long doc_read(unsigned char* buf, std::size_t size);
// True when the open document is the regular file that standard output
// writes to: listing it there would write over it, or grow it forever.
bool doc_is_output();
void doc_close();

// Standard output.
// True when standard output is a terminal or another character device:
// every character must reach it the moment it is written.
bool out_is_device();
// Writes all of `data`, or returns false with the reason kept for
// last_error().
bool out_write(const unsigned char* data, std::size_t size);

// The reason of the last failed call above, as text.
const char* last_error();

// Writes "PROGRAM: WHAT: WHY\n" to standard error, best effort.
void report(const char* what, const char* why);

// The keyboard. keys_start() takes the terminal when standard input is
// one and the listing may use it; from then on key_waiting becomes
// non-zero whenever a keystroke may be waiting, and keys_escape() reads
// whatever waits and tells whether the Escape key was among it.
// keys_stop() gives the terminal back exactly as it was found.
//
// Each time key_waiting is raised, key_alarm (when not null) is called
// right after, for a loop that cannot afford to look at the flag itself:
// it may run in a signal handler, so it may only store to volatile
// sig_atomic_t or lock-free atomic objects.
extern volatile std::sig_atomic_t key_waiting;
using key_alarm = void (*)();
void keys_start(key_alarm alarm);
bool keys_escape();
void keys_stop();
