// The listing's fast path in vector code, for x86-64 processors: the
// bytes that are literals or letter pairs (one or two characters each,
// almost all of a document) expanded many at a time, with the same result
// as storing each byte's block from block_table.
//
// Each kernel is compiled for its own instruction set and run only where
// the processor has it; choose_vector_kernel() picks one when the program
// starts. On other systems none is built, choose_vector_kernel() returns
// null, and the listing keeps its byte-at-a-time loop.
#pragma once

#include <cstddef>

#include "expand/atomics.h"
#include "expand/expansion_block.h"

// Where a kernel stopped: the first byte not taken, the end of the text.
struct stretch {
    const unsigned char* in;
    unsigned char* out;
};

// Expands document bytes from `in`, storing each byte's text at `out`,
// while the bytes' blocks have no bit of `general` set (which must include
// block_general; block_lines too when line feeds need the general path).
// It stops before the first byte whose block has such a bit, or at
// `in_end`, and returns where it stopped; except that a kernel may also
// take an entry longer than a block (block_general, but not the end
// marker, nor an entry of line feeds while `general` has block_lines),
// as the AVX-512 kernel does while its room allows. Before each step of
// up to 64 bytes it reads `key_waiting` once, and returns, taking nothing
// more, when it is raised.
//
// What it writes for the bytes it takes is what storing their blocks
// writes, byte for byte; past the returned `out` it may leave anything.
// It needs room for vector_room(in_end - in) bytes at `out`. It reads
// no byte at or after `in_end` and writes none of the input.
using expand_kernel = stretch (*)(const unsigned char* in, const unsigned char* in_end, unsigned char* out,
                                  expansion_block general, const rux::atomic<int>& key_waiting);

constexpr std::size_t vector_slack = 64;

constexpr std::size_t vector_room(std::size_t bytes)
{
    return bytes * block_text + vector_slack;
}

// The instruction sets a kernel is built for, least to most.
enum class vector_isa { ssse3, avx2, avx512 };

// The kernel for `isa` when this build has one and this processor can
// run it; null when not.
expand_kernel vector_kernel(vector_isa isa);

// The kernel the listing uses: the fastest this processor can run
// (AVX-512, else SSSE3; the AVX2 kernel only when forced), or the one the
// build forces (RUXDOC_FAST_PATH); null for the byte-at-a-time loop. A build forced to a kernel the processor cannot run stops here
// (a trap), rather than testing the other path unawares.
expand_kernel choose_vector_kernel();
