// The lister's operating-system layer: the document file, standard
// output, the keyboard, and the way out. One implementation per system
// (platform_posix.cc, platform_win32.cc); nothing above this header knows
// which one it runs on. The header itself is freestanding, like the
// lister's core that includes it.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/report.h"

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
// True when standard output is a terminal, which a person reads.
bool out_is_terminal();
// Writes all of `data`, or returns false with the reason kept for
// last_error().
bool out_write(const unsigned char* data, std::size_t size);

// The reason of the last failed call above, as text; valid until the
// next call of this layer.
const char* last_error();

// The keyboard. keys_start() takes the terminal when standard input is
// one and the listing may use it; from then on key_waiting becomes
// non-zero whenever a keystroke may be waiting, and keys_escape() reads
// whatever waits and tells whether the Escape key was among it.
// keys_stop() gives the terminal back exactly as it was found.
//
// Each time key_waiting is raised, key_alarm (when not null) is called
// right after, for a loop that cannot afford to look at the flag itself:
// it may run in a signal handler, so it may only store to lock-free
// atomic objects.
extern std::atomic<int> key_waiting;
using key_alarm = void (*)();
void keys_start(key_alarm alarm);
bool keys_escape();
void keys_stop();

// Where the keyboard is polled before every document byte (MS-DOS, whose
// input status service is the only way to know of a key), the listing's
// fast path, which takes many bytes between two looks, can never run:
// the system's build says so, and the fast path is left out.
#ifdef RUXDOC_KEYS_POLLED
constexpr bool keys_polled = true;
#else
constexpr bool keys_polled = false;
#endif

// Ends the program with `status`, the terminal given back first: the one
// way out after a failure that leaves nothing more to do.
[[noreturn]] void die(int status);

// The sizes of the program's buffers on this system.
#ifndef RUXDOC_OUT_BUFFER
#define RUXDOC_OUT_BUFFER (128 * 1024)
#endif
#ifndef RUXDOC_IN_BUFFER
#define RUXDOC_IN_BUFFER (64 * 1024)
#endif
