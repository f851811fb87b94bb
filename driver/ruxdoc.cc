// ruxdoc: lists a compressed document.
#include "driver/listing.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/start.h"

const char program_name[] = "ruxdoc";

namespace {

unsigned char out_buffer[RUXDOC_OUT_BUFFER];
unsigned char in_buffer[RUXDOC_IN_BUFFER + 1]; // and the spare byte
#ifdef RUXDOC_LANES
// Each lane's: a block of four reads' size, and room for its text at
// twice its size (English text comes to about 1.7 times).
constexpr std::size_t lane_in_size = 4 * RUXDOC_IN_BUFFER;
constexpr std::size_t lane_out_size = 4 * RUXDOC_OUT_BUFFER;
unsigned char lane_in[max_lanes][lane_in_size + 1];
unsigned char lane_out[max_lanes][lane_out_size];
#endif

} // namespace

int main(int argc, char** argv)
{
    program_start(program_name, broken_pipe::ends_the_program);
    program_words(argc, argv);
    listing_buffers buffers{out_buffer, sizeof out_buffer, in_buffer, RUXDOC_IN_BUFFER};
#ifdef RUXDOC_LANES
    for (int i = 0; i < max_lanes; ++i) buffers.lanes[i] = {lane_out[i], lane_out_size, lane_in[i], lane_in_size};
#endif
    return run_listing(argc, argv, buffers);
}
