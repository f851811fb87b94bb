// Standard output in the page: each block is handed to the script
// (page_write), which keeps the text. The text
// is written as the lister makes it, each line ended by LF: the page
// saves it so, or with CR LF when asked. With each block go the places
// where its lines begin, for the page's view: found here, in the
// listing's worker, so that the page itself only files them.
#include <cstring>

#include "platform/platform.h"
#include "platform/wasm/page_calls.h"

namespace {

// The offsets, in the block, just after each of its line feeds.
struct output {
    std::uint32_t line_starts[RUXDOC_OUT_BUFFER];
};
output out;

// Eight bytes at a time: a word with no line feed is passed over whole.
// A byte of x = word ^ LFs is zero at a line feed; its top bit in `hit`
// is set exactly then: (x & 7F) + 7F reaches the top bit for any low
// seven bits but zero, with no carry into the next byte, and x's own top
// bit covers the rest.
std::size_t find_line_starts(const unsigned char* data, std::size_t size, std::uint32_t* starts)
{
    constexpr std::uint64_t lows = 0x7f7f7f7f7f7f7f7fu, lfs = 0x0a0a0a0a0a0a0a0au;
    std::size_t n = 0, i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, sizeof w);
        const std::uint64_t x = w ^ lfs;
        for (std::uint64_t hit = ~(((x & lows) + lows) | x | lows); hit != 0; hit &= hit - 1)
            starts[n++] = static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctzll(hit) / 8) + 1);
    }
    for (; i < size; ++i)
        if (data[i] == '\n') starts[n++] = static_cast<std::uint32_t>(i + 1);
    return n;
}

} // namespace

// Blocks, as into a file.
bool out_each_char()
{
    return false;
}

// No output is a terminal (RUXDOC_NO_TERMINAL): the clock is never asked.
std::uint32_t clock_ms()
{
    return 0;
}

// Blocks of the program's buffer, RUXDOC_OUT_BUFFER at most (a longer
// one is handed on in parts).
bool out_write(const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t part = size < RUXDOC_OUT_BUFFER ? size : RUXDOC_OUT_BUFFER;
        page_write(data, part, out.line_starts, find_line_starts(data, part, out.line_starts));
        data += part;
        size -= part;
    }
    return true;
}
