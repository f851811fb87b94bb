// Lanes (driver/lanes.h) on a system that has none (Windows, MS-DOS):
// doc_lanes() says so, and the listing never calls the rest.
#include "platform/lanes.h"

bool doc_lanes()
{
    return false;
}

long doc_read_at(std::uint64_t, unsigned char*, std::size_t)
{
    return -1;
}

bool doc_seek(std::uint64_t)
{
    return false;
}

bool run_lanes(void (*)(int, void*), void*)
{
    return false;
}

void lanes_wait(const rux::atomic<std::uint32_t>&, std::uint32_t) {}

void lanes_wake(const rux::atomic<std::uint32_t>&) {}
