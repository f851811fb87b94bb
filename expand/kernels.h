// The listing's fast path: the kernels that expand the document bytes
// whose text needs no rule of the writer (literals, letter pairs, the
// longer entries and runs of spaces and rules: almost all of a document)
// many at a time, with the same text as the general path writes.
//
// One kernel a file, in expand/kernels/, behind one table
// (expand/kernels.def): the byte loop, which every target has, and the
// vector kernels, each compiled for its instruction set and run only
// where the processor has it. choose_kernel() picks one when the program
// starts. All of them keep one contract (expand_kernel below; the details
// a kernel's author needs are in expand/kernels/kernel.h).
//
// Freestanding, like the rest of the lister's core.
#pragma once

#include <cstddef>

#include "base/atomics.h"
#include "expand/expansion_block.h"

// Where a kernel stopped: the first byte not taken, the end of the text.
struct stretch {
    const unsigned char* in;
    unsigned char* out;
};

// Expands document bytes from `in`, storing their text at `out`: each
// byte whose block has no bit of `general` (which must include
// block_general; block_lines too when line feeds need the general path),
// and each run (an entry longer than a block), unless it is of line feeds
// and `general` has block_lines.
//
// It goes in steps of at most kernel_step bytes. Before each step it
// reads `key_waiting` once, and returns, taking nothing more, when it is
// raised: a key raised while it runs stops it before the byte after the
// step in which the flag was next read. Before each step (and before each
// run) it checks once that the output has room for all that the step may
// store, and returns when it has not.
//
// So it stops at `in_end`, before a byte that needs the general path
// (the end marker, or any byte by `general`), after a step when a key is
// waiting, or where the output's room ends: then less than kernel_room is
// left before `out_end`, and the caller writes its buffer out. It returns
// where it stopped. What it writes for the bytes it takes is their text,
// byte for byte; past the returned `out` it may leave anything, but it
// writes nothing at or after `out_end`. It reads no byte at or after
// `in_end` and writes none of the input.
using expand_kernel = stretch (*)(const unsigned char* in, const unsigned char* in_end, unsigned char* out,
                                  unsigned char* out_end, expansion_block general,
                                  const rux::atomic<int>& key_waiting);

// The most bytes a step takes.
constexpr std::size_t kernel_step = 64;
// A kernel stops for room only when less than this is left: room for a
// run's stores is room for a step of the byte loop too.
constexpr std::size_t kernel_room = run_store;

// One kernel of the table in expand/kernels.def.
struct kernel_info {
    const char* name;         // as RUXDOC_FAST_PATH names it
    const char* architecture; // the target it is built for ("any": every one)
    std::size_t step;         // the bytes of its step, at most kernel_step
    const char* needs;        // what the processor must have
    // The kernel; null when this build is for another target.
    expand_kernel kernel;
    // True when this processor runs it; null with the kernel.
    bool (*runs_here)();

    // The kernel when this build has it and this processor runs it.
    expand_kernel runnable() const { return kernel != nullptr && runs_here() ? kernel : nullptr; }
};

// Every kernel of the table, in its order, the other targets' too.
struct kernel_list {
    const kernel_info* first;
    const kernel_info* last;
    const kernel_info* begin() const { return first; }
    const kernel_info* end() const { return last; }
};
kernel_list kernels();

// The kernel the listing uses: the first of the table that this
// processor runs (the byte loop, last, runs everywhere), or the one the
// build forces (RUXDOC_FAST_PATH). A build forced to a kernel the
// processor cannot run stops here (a trap), rather than testing another
// kernel unawares.
expand_kernel choose_kernel();
