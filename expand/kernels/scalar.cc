// The byte loop: a block stored a byte, every target's kernel (on MS-DOS,
// whose keyboard is polled before every byte, the listing runs no kernel),
// and the vector kernels' own where their step does not fit: the end of
// the input, the end of the room.
#include "expand/kernels/kernel.h"

namespace expand_kernels {

stretch expand_scalar(const unsigned char* in, const unsigned char* in_end, unsigned char* out,
                      unsigned char* out_end, expansion_block general, const rux::atomic<int>& key_waiting)
{
    for (;;) {
        if (key_seen(key_waiting)) break;
        // As many bytes as the input has and the room holds blocks for (the
        // last block's store reaches one byte beyond a text of block_text a
        // byte), step_of_scalar at most.
        const auto room = static_cast<std::size_t>(out_end - out);
        std::size_t n = room > 0 ? (room - 1) / block_text : 0;
        if (n > step_of_scalar) n = step_of_scalar;
        if (n > static_cast<std::size_t>(in_end - in)) n = static_cast<std::size_t>(in_end - in);
        if (n == 0) break;
        const unsigned char* const step_end = in + n;
        unsigned char* const from = out;
        unsigned char* reach = out; // checked builds: the end of the last store
        do {
            const expansion_block block = block_table[*in];
            if (block & general) [[unlikely]]
                break;
            __builtin_memcpy(out, &block, sizeof block); // past its length: overwritten next
            if constexpr (rux::checks_on) reach = out + sizeof block;
            out += plain_block_length(block);
        } while (++in != step_end);
        stayed_inside(from, reach, step_room(n, sizeof(expansion_block) - block_text));
        // A run ends the step where it stands, and its room is checked on
        // its own; the step after it goes on from there.
        if (in != step_end && !take_run(in, out, out_end, general)) break;
    }
    return {in, out};
}

bool runs_scalar()
{
    return true;
}

} // namespace expand_kernels
