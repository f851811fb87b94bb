// A platform held in memory, for running the lister inside a test or a
// fuzzer: the document is a byte string, standard output a growing
// string, and there is no keyboard. Link platform_memory.cc in place of
// the system's platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The bytes that doc_open() of any name finds; doc_open() fails when
// memory_doc_missing is set.
extern std::string memory_doc;
extern bool memory_doc_missing;
// Everything written to standard output.
extern std::string memory_out;
// Escape "pressed" before the document byte at this offset (-1: never).
extern long memory_escape_at;
// The most bytes one read hands out (1 after memory_reset()). A read
// never goes past the Escape offset, so Escape stays exact.
extern std::size_t memory_read_size;

// Puts the lister back in its starting state: the listing state, the
// document name, the streams and the memory above.
void memory_reset();
