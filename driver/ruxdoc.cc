// ruxdoc: lists a compressed document.
#include "driver/listing.h"
#include "platform/stream.h"

int main(int argc, char** argv)
{
    out_open();
    return run_listing(argc, argv);
}
