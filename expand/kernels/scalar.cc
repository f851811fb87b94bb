// The byte loop: a block stored a byte, every target's kernel (on MS-DOS,
// whose keyboard is polled before every byte, the listing runs no kernel),
// and the vector kernels' own where their step does not fit: the end of
// the input, the end of the room.
#include "expand/kernels/kernel.h"

namespace expand_kernels {

namespace {

// A byte's stores reach this far past where its text starts (a run's);
// a step of n bytes needs the room of n - 1 runs' text and that. (A step
// as long near the room's end as elsewhere, each byte's room checked as a
// block's, would need a test a byte more.)
constexpr std::size_t scalar_reach = run_store;

constexpr std::size_t scalar_room(std::size_t n)
{
    return (n - 1) * longest_run + scalar_reach;
}

} // namespace

stretch expand_scalar(const unsigned char* in, const unsigned char* in_end, unsigned char* out,
                      unsigned char* out_end, expansion_block general, const rux::atomic<int>& key_waiting)
{
    for (;;) {
        if (key_seen(key_waiting)) break;
        // As many bytes as the input has and the room holds, each a run at
        // most, step_of_scalar at most: the room checked once.
        const auto room = static_cast<std::size_t>(out_end - out);
        std::size_t n = room >= scalar_reach ? (room - scalar_reach) / longest_run + 1 : 0;
        if (n > step_of_scalar) n = step_of_scalar;
        if (n > static_cast<std::size_t>(in_end - in)) n = static_cast<std::size_t>(in_end - in);
        if (n == 0) break;
        const unsigned char* const step_end = in + n;
        unsigned char* const from = out;
        unsigned char* reach = out; // checked builds: the end of the last store
        // One byte: a block, or a run; false at the general path's byte.
        auto put = [&](expansion_block block) {
            if (block & general) {
                if (!is_run(block, general)) return false;
                if constexpr (rux::checks_on) reach = out + run_store;
                put_run(out, block);
            } else {
                __builtin_memcpy(out, &block, sizeof block); // past its length: overwritten next
                if constexpr (rux::checks_on) reach = out + sizeof block;
                out += plain_block_length(block);
            }
            ++in;
            return true;
        };
        bool general_byte = false;
        // Four bytes at a time, one test for the four while none of them
        // is more than a block; else each of them in turn.
        while (step_end - in >= 4 && !general_byte) {
            const expansion_block b[4] = {block_table[in[0]], block_table[in[1]], block_table[in[2]],
                                          block_table[in[3]]};
            if (((b[0] | b[1] | b[2] | b[3]) & general) == 0) {
                for (const expansion_block block : b) {
                    __builtin_memcpy(out, &block, sizeof block);
                    if constexpr (rux::checks_on) reach = out + sizeof block;
                    out += plain_block_length(block);
                }
                in += 4;
                continue;
            }
            for (const expansion_block block : b)
                if (!put(block)) {
                    general_byte = true;
                    break;
                }
        }
        while (in != step_end && !general_byte) general_byte = !put(block_table[*in]);
        stayed_inside(from, reach, scalar_room(n));
        if (general_byte) break;
    }
    return {in, out};
}

bool runs_scalar()
{
    return true;
}

} // namespace expand_kernels
