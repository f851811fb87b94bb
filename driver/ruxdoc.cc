// ruxdoc: lists a compressed document.
#include "driver/listing.h"
#include "platform/start.h"
#include "platform/stream.h"

int main(int argc, char** argv)
{
    program_start("ruxdoc", broken_pipe::ends_the_program);
    out_open();
    return run_listing(argc, argv);
}
