// ruxdoc: lists a compressed document.
#include "driver/listing.h"
#include "driver/program_buffers.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/start.h"

const char program_name[] = "ruxdoc";

int main(int argc, char** argv)
{
    program_start(program_name, broken_pipe::ends_the_program);
    program_words(argc, argv);
    // The buffers' description is a temporary that lives until run_listing returns; the storage it
    // points to is static.
    return run_listing(argc, argv, program_buffers());
}
