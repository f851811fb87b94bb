// Listing in lanes: the document's blocks taken in turn by two threads or
// more (three where the program may run on three processors).
//
// Into a regular file the kernel's copy of the output costs about what
// the expansion does. One thread cannot overlap them; two threads that
// hand blocks of output from one to the other can, but then every line
// of the output is written by one processor and read by another, and on
// a host that puts the two far apart that costs more than it saves. So
// each lane does all the work of its own blocks: of n lanes, lane 0 takes
// blocks 0, n, 2n, ..., lane 1 blocks 1, n + 1, ...; each reads its block
// at its place in the document, expands it into its own buffer, and
// writes it when its turn comes (after the block before it), while the
// others expand the next. With two lanes a lane's expansion must be done
// within the other's write; a third gives room for a kernel that expands
// no faster than the kernel's copy writes (AVX2, the byte loop). The output is written in the document's order, by
// plain writes: a file cut short by a signal holds the text up to some
// place, as it always did.
//
// Lanes list only what needs no state across blocks: the listing has
// reached first_line, and standard output is no terminal. A lane stops
// at the first byte it cannot take: the end marker, a byte read while a
// key may be waiting, the end of the document, a failed read. Its block
// is written up to there; later blocks are not written at all, and the
// listing goes on from there the ordinary way, which deals with that
// byte as it always does.
//
// Freestanding, like the rest of the lister's core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/atomics.h"
#include "expand/paged_output.h"

// One lane's buffers: output, and a document block with its spare byte
// after in_size.
struct lane_buffers {
    unsigned char* out;
    std::size_t out_size;
    unsigned char* in;
    std::size_t in_size;
};

struct lanes_end {
    std::uint64_t offset = 0; // the first document byte not listed
    bool write_failed = false; // the reason is error_text(write_error)
    int write_error = 0;
    // The lanes stopped at a block's end because one lane fewer would do
    // as well: a lane waited for a processor (fewer are free than they
    // thought), or, of three, one waited for its turn longer than a write
    // takes (the writes are as busy without it).
    bool fewer = false;
};

// The most lanes the listing runs.
constexpr int max_lanes = 3;

// Lists the document from `offset` in `count` lanes (2 to max_lanes),
// buffers[0] to buffers[count - 1], with the state and kernel of `w`
// (whose own output must have been written). Blocks are the smallest
// in_size of them. False, with nothing listed, when the lanes
// could not start.
bool list_in_lanes(const paged_output& w, std::uint64_t offset, const lane_buffers (&buffers)[max_lanes], int count,
                   const rux::atomic<int>& key_flag, lanes_end& end);
