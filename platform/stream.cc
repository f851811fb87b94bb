/*
 * Holds the single output buffer and input block behind the header's inline byte functions.
 * out_put flushes the moment the buffer fills, so there is room for a byte at each call.
 */
#include "platform/stream.h"

#include <cstdlib>

#include "platform/platform.h"

namespace {

constexpr std::size_t out_size = 128 * 1024;
constexpr std::size_t in_size = 64 * 1024;

unsigned char out_buf[out_size];
unsigned char in_buf[in_size + 1]; // and a spare byte: see in_end

} // namespace

unsigned char* out_pos = out_buf;
unsigned char* out_end = out_buf + out_size;

unsigned char* in_pos = in_buf;
unsigned char* in_end = in_buf;

void out_open()
{
    out_pos = out_buf;
    // With room for one byte, each out_put flushes at once.
    out_end = out_buf + (out_is_device() ? 1 : out_size);
}

void out_flush()
{
    std::size_t size = static_cast<std::size_t>(out_pos - out_buf);
    out_pos = out_buf;
    if (size > 0 && !out_write(out_buf, size)) fail_output();
}

void fail_output()
{
    keys_stop();
    report("standard output", last_error());
    std::exit(1);
}

void in_open()
{
    in_pos = in_end = in_buf;
}

int doc_refill()
{
    long n = doc_read(in_buf, in_size);
    if (n <= 0) {
        in_pos = in_end = in_buf;
        return n == 0 ? doc_end : doc_error;
    }
    // The first byte is returned here, so a one-byte read leaves the block empty.
    in_pos = in_buf + 1;
    in_end = in_buf + n;
    return in_buf[0];
}
