// The listing's fast path in vector code, for x86-64 and AArch64: the
// bytes that are literals or letter pairs (one or two characters each,
// almost all of a document) expanded many at a time, with the same result
// as storing each byte's block from block_table.
//
// Each kernel is compiled for its own instruction set and run only where
// the processor has it; the table of them (expand/kernels.def) says which
// there are, and choose_vector_kernel() picks one when the program starts.
// On other targets none is built, choose_vector_kernel() returns null, and
// the listing keeps its byte-at-a-time loop.
#pragma once

#include <cstddef>

#include "base/atomics.h"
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
// `in_end`, and returns where it stopped. Before each step of up to 64
// bytes it reads `key_waiting` once, and returns, taking nothing more,
// when it is raised.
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

// One vector kernel of the table in expand/kernels.def.
struct vector_kernel_info {
    const char* name;         // as RUXDOC_FAST_PATH names it
    const char* architecture; // the target it is built for
    const char* needs;        // what the processor must have
    // The kernel; null when this build is for another target.
    expand_kernel kernel;
    // True when this processor runs it; null with the kernel.
    bool (*runs_here)();

    // The kernel when this build has it and this processor runs it.
    expand_kernel runnable() const { return kernel != nullptr && runs_here() ? kernel : nullptr; }
};

// Every kernel of the table, in its order, the other targets' too.
struct vector_kernel_list {
    const vector_kernel_info* first;
    const vector_kernel_info* last;
    const vector_kernel_info* begin() const { return first; }
    const vector_kernel_info* end() const { return last; }
};
vector_kernel_list vector_kernels();

// The kernel the listing uses: the first of the table that this
// processor runs, or the one the build forces (RUXDOC_FAST_PATH); null
// for the byte-at-a-time loop (none runs here, or the build forces it).
// A build forced to a kernel the processor cannot run stops here (a
// trap), rather than testing the other path unawares.
expand_kernel choose_vector_kernel();
