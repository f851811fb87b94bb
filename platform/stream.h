// The program's own buffered streams: the document read in large blocks
// and handed out a byte at a time, and standard output gathered in a
// buffer. Handing one byte in or out is an inline load or store.
#pragma once

#include <cstddef>
#include <string_view>

// -- standard output --------------------------------------------------

extern unsigned char* out_pos;
extern unsigned char* out_end;

// Chooses the buffering: one character at a time on a terminal or other
// character device, large blocks otherwise. Call before any output.
void out_open();
// Writes out what the buffer holds. On a failed write the program says
// so on standard error and ends with status 1: no output is lost
// silently.
void out_flush();

inline void out_put(unsigned char c)
{
    *out_pos++ = c;
    if (out_pos == out_end) out_flush();
}

inline void out_text(std::string_view text)
{
    for (char c : text) out_put(static_cast<unsigned char>(c));
}

// -- the document -----------------------------------------------------

constexpr int doc_end = -1;   // no more bytes
constexpr int doc_error = -2; // a read failed; last_error() tells why

// The block read: in_pos to in_end. The buffer has a spare byte after
// in_end, so that a reader may put a stop mark at any place up to and
// including in_end, and put back what it covered.
extern unsigned char* in_pos;
extern unsigned char* in_end;

// Empties the block, for a new document.
void in_open();

// Reads the next block; returns its first byte, doc_end or doc_error.
int doc_refill();

inline int doc_get()
{
    return in_pos != in_end ? *in_pos++ : doc_refill();
}

// Ends the program after an output failure: the terminal is given back,
// the reason said, status 1.
[[noreturn]] void fail_output();
