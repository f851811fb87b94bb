// ruxdoc: lists a compressed document.
#include "driver/listing.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/start.h"

const char program_name[] = "ruxdoc";

namespace {

unsigned char out_buffer[RUXDOC_OUT_BUFFER];
unsigned char in_buffer[RUXDOC_IN_BUFFER + 1]; // and the spare byte

} // namespace

int main(int argc, char** argv)
{
    program_start(program_name, broken_pipe::ends_the_program);
    program_words(argc, argv);
    return run_listing(argc, argv, {out_buffer, sizeof out_buffer, in_buffer, RUXDOC_IN_BUFFER});
}
