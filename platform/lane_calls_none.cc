// Lanes (driver/lanes.h) on a system that has none (Windows, MS-DOS):
// doc_lanes() says so, and the listing never calls the rest.
#include "platform/lane_calls.h"
#include "platform/platform.h"

int doc_lanes()
{
    return 0;
}

long doc_read_at(std::uint64_t, unsigned char*, std::size_t)
{
    return -1;
}

bool doc_seek(std::uint64_t)
{
    return false;
}

bool run_lanes(void (*)(int, void*), void*, int)
{
    return false;
}

bool lanes_write(const unsigned char* data, std::size_t size)
{
    return out_write(data, size);
}

bool lane_short_of_processors()
{
    return false;
}

bool lane_waited_past_a_write()
{
    return false;
}

void lanes_wait(const rux::atomic<std::uint32_t>&, std::uint32_t, bool) {}

void lanes_wake(const rux::atomic<std::uint32_t>&) {}

void lanes_write_failed(int) {}
