// The program entry and the listing loop.
#pragma once

#include <cstddef>

// Room for any path the system can open, with its terminating zero.
constexpr std::size_t doc_name_size = 4096;

// The document's name: "RUX.D0C" (a zero, not the letter O) unless an
// F or I word names another.
extern char doc_name[doc_name_size];
// A name too long for doc_name, kept whole so that it is refused rather
// than cut; null when doc_name holds the name.
extern const char* doc_name_overlong;

// Scans the options, lists the document and returns the exit status:
// 0 after a listing, 1 after a read error, 3 when the document cannot be
// opened. Output is flushed before it returns.
int run_listing(int argc, char** argv);
