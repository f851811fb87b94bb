// The lister's operating-system layer: the document file, standard
// output, the keyboard, and the way out. Each system implements it in its
// folder, a file a role (posix/document.cc, posix/output.cc, posix/keys.cc;
// the same in win32/ and dos/), and the reason of a failure in the calls
// its files share (posix/io.cc, ...); nothing above this header knows which
// system it runs on. The header itself is freestanding, like the lister's
// core that includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/atomics.h"
#include "text/report.h"

// The document: opened read-only, bytes delivered as stored. A name that
// cannot be opened as a file (absent, no access, a folder) fails. The
// name "-" is standard input (a file of that name is "./-").
bool doc_open(const char* name);
constexpr bool names_standard_input(const char* name)
{
    return name[0] == '-' && name[1] == '\0';
}
// Reads up to `size` bytes: the count, 0 at the end, -1 on an error.
long doc_read(unsigned char* buf, std::size_t size);
// True when the open document is the regular file that standard output
// writes to: listing it there would write over it, or grow it forever.
bool doc_is_output();
void doc_close();

// Standard output.
// True where every character must reach standard output the moment it is
// written: MS-DOS's character devices (the console, a printer), as the
// old system's stream did. Elsewhere false.
bool out_each_char();
// True when standard output is a terminal (a console): someone watches
// it, so what is written must reach it soon, not only in whole blocks.
// Any other device (/dev/null, a printer) takes blocks, as a file does.
// Where the console takes every character at once (MS-DOS, see
// out_each_char), no output is a terminal in this sense: the system's
// build says so, and what only a terminal needs is left out.
#ifdef RUXDOC_NO_TERMINAL
constexpr bool out_is_terminal()
{
    return false;
}
#else
bool out_is_terminal();
#endif
// Writes all of `data`, or returns false with the reason kept for
// last_error().
bool out_write(const unsigned char* data, std::size_t size);

// A coarse clock in milliseconds, from any start; it wraps around, so
// only differences of its readings mean anything.
std::uint32_t clock_ms();

// The reason of the last failed call above, as text; valid until the
// next call of this layer.
const char* last_error();
// The same reason as the system numbers it (errno, a Windows or an MS-DOS
// error code), and the text of such a number. Each thread keeps its own:
// a lane's failure stays its own, whatever the other lane meets.
int last_error_code();
const char* error_text(int code);

// The keyboard. keys_start() takes the terminal when the listing may use
// it: standard input when that is a terminal, or the controlling terminal
// when the document is standard input (`doc_on_stdin`). From then on
// key_waiting becomes non-zero whenever the Escape key may have been
// pressed, and keys_escape() tells whether it was (the system may read
// what is queued then, or may have read it already, and wait for the
// rest of a key). A key sequence (a cursor or function key, Alt with a
// key: ESC and more bytes) is one key, never Escape, however the reads
// cut it; an ESC with nothing after it is the Escape key once no further
// byte has come for about 25 ms, which keys_escape() waits for.
// keys_stop() gives the terminal back exactly as it was found.
// keys_follow_foreground(), called once per block of the document, is
// where a system follows the foreground and the background (a shell's
// `fg` of a running job sends no signal); cheap. On POSIX a thread of the
// keyboard follows them itself, and it does nothing.
//
// key_waiting is written by the keyboard layer alone (its thread, where
// it has one, and keys_escape()): the listing and its kernels read it.
extern rux::atomic<int> key_waiting;
void keys_start(bool doc_on_stdin);
bool keys_escape();
void keys_follow_foreground();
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
