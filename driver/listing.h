// The program entry's work: the option scan, then the listing loop.
//
// Freestanding, like the rest of the lister's core.
#pragma once

#include <cstddef>

#include "driver/lanes.h"

// The buffers a listing works in, given by the program: standard output's
// and the document's, which has one spare byte after in_size; and the
// lanes' (driver/lanes.h), where the system has lanes (else null).
struct listing_buffers {
    unsigned char* out;
    std::size_t out_size;
    unsigned char* in;
    std::size_t in_size;
    lane_buffers lanes[max_lanes] = {}; // those not given: out null
};

// Scans the options, lists the document and returns the exit status:
// 0 after a listing, 1 after a read error, 3 when the document cannot be
// opened. Output is flushed before it returns.
int run_listing(int argc, char** argv, const listing_buffers& buffers);
