// The buffers of a program that lists documents (ruxdoc, ruxcat), in
// static storage: nothing is allocated on the listing's way. Included by
// the program's entry alone.
//
// Freestanding, like the rest of the lister's core.
#pragma once

#include <cstddef>

#include "driver/listing.h"
#include "platform/platform.h"

inline listing_buffers program_buffers()
{
    static unsigned char out[RUXDOC_OUT_BUFFER];
    static unsigned char in[RUXDOC_IN_BUFFER + 1]; // and the spare byte
    listing_buffers buffers{out, sizeof out, in, RUXDOC_IN_BUFFER};
#ifdef RUXDOC_LANES
    // Each lane's: a block of four reads' size, and room for its text at
    // twice its size (English text comes to about 1.7 times).
    constexpr std::size_t lane_in_size = 4 * RUXDOC_IN_BUFFER;
    constexpr std::size_t lane_out_size = 4 * RUXDOC_OUT_BUFFER;
    static unsigned char lane_in[max_lanes][lane_in_size + 1];
    static unsigned char lane_out[max_lanes][lane_out_size];
    for (int i = 0; i < max_lanes; ++i) buffers.lanes[i] = {lane_out[i], lane_out_size, lane_in[i], lane_in_size};
#endif
    return buffers;
}
