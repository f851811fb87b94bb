// Standard output and standard error in the page: each block is handed
// to the script (page_write, page_error), which keeps the text. The text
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

// Eight bytes at a time: a word with no line feed is passed over whole;
// every byte the test flags is looked at (it may flag a byte after a line
// feed that is none).
std::size_t find_line_starts(const unsigned char* data, std::size_t size, std::uint32_t* starts)
{
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u, lfs = 0x0a0a0a0a0a0a0a0au;
    std::size_t n = 0, i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, sizeof w);
        const std::uint64_t x = w ^ lfs;
        for (std::uint64_t hit = (x - ones) & ~x & highs; hit != 0; hit &= hit - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(hit) / 8);
            if (data[at] == '\n') starts[n++] = static_cast<std::uint32_t>(at + 1);
        }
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

void err_write(const char* data, std::size_t size)
{
    page_error(data, size);
}
