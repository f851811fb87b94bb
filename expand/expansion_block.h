// The listing's fast path writes each document byte as one fixed-size
// block: a 64-bit word that holds the byte's text and its length, stored
// into the output at once and followed by the next byte's block as many
// characters on as the text is long.
//
// A block is laid out for a store in the machine's own byte order: its
// text is in the bytes that come first in memory (the low bytes on a
// little-endian machine, the high bytes on a big-endian one) and its
// length in the byte that comes last, past any text, so that the next
// block's store covers it. block_general shares that last byte;
// block_lines is the top bit of the byte before it, which text never
// sets (text is ASCII) and which the entries of line feeds, two
// characters at most, never reach.
//
// Freestanding, like the rest of the lister's core.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "expand/expand_table.h"

using expansion_block = std::uint64_t;

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a block is stored in the machine's byte order");

// Texts of up to block_text characters fit a block; longer ones need the
// writer's general path.
constexpr std::size_t block_text = 7;

namespace block_layout {
constexpr bool little = std::endian::native == std::endian::little;
// The shift of the first bit of the block's memory byte `at`.
constexpr int shift_of(std::size_t at)
{
    return static_cast<int>(8 * (little ? at : 7 - at));
}
} // namespace block_layout

// The byte needs more than one block store: the end marker, and an entry
// too long for a block. Such an entry is a run of one character (see
// run_entries_are_runs below): its block holds that character in its first
// byte and its length as other blocks do, and block_lines where the
// character is a line feed; the end marker's block is block_general alone.
constexpr expansion_block block_general = expansion_block{0x80} << block_layout::shift_of(7);
// The entry holds line feeds: the general path too when a margin follows
// each line feed.
constexpr expansion_block block_lines = expansion_block{0x80} << block_layout::shift_of(6);
// Every byte: while lines are withheld, no byte takes the fast path.
constexpr expansion_block block_all = ~expansion_block{0};

// The length of a block's text; for a block with block_general, that of
// its run (zero for the end marker).
constexpr std::size_t block_length(expansion_block block)
{
    return static_cast<std::size_t>(block >> block_layout::shift_of(7)) & 0x7F;
}

// The same for a block without block_general, one instruction less.
constexpr std::size_t plain_block_length(expansion_block block)
{
    return static_cast<std::size_t>(block >> block_layout::shift_of(7)) & 0xFF;
}

// The longest run: a kernel writes any run with stores of run_store bytes.
constexpr std::size_t run_store = 64;

// The character of a run's block.
constexpr unsigned char run_char(expansion_block block)
{
    return static_cast<unsigned char>(block >> block_layout::shift_of(0));
}

// The block of each document byte, derived from expand_table when the
// program is compiled.
struct block_table_type {
    expansion_block block[256];
    constexpr expansion_block operator[](unsigned char b) const { return block[b]; }
};

constexpr expansion_block block_of(unsigned char b)
{
    if (classify(b) == byte_class::end_marker) return block_general;
    if (classify(b) == byte_class::literal)
        return expansion_block{1} << block_layout::shift_of(7) |
               expansion_block{b} << block_layout::shift_of(0); // itself
    expansion_text text = expansion_of(b);
    if (text.size() > block_text)
        return block_general | expansion_block{text.size()} << block_layout::shift_of(7) |
               expansion_block{static_cast<unsigned char>(text[0])} << block_layout::shift_of(0) |
               (text[0] == '\n' ? block_lines : 0);
    expansion_block block = expansion_block{text.size()} << block_layout::shift_of(7);
    for (std::size_t i = 0; i < text.size(); ++i) {
        block |= expansion_block{static_cast<unsigned char>(text[i])} << block_layout::shift_of(i);
        if (text[i] == '\n') block |= block_lines;
    }
    return block;
}

constexpr block_table_type make_block_table()
{
    block_table_type table{};
    for (int b = 0; b < 256; ++b) table.block[b] = block_of(static_cast<unsigned char>(b));
    return table;
}

inline constexpr block_table_type block_table = make_block_table();

// Checked when compiled: every entry longer than a block is one character
// repeated, no longer than run_store.
constexpr bool run_entries_are_runs()
{
    for (int i = 1; i < expansion_count; ++i) {
        const expansion_text text = expand_table[i];
        if (text.size() <= block_text) continue;
        if (text.size() > run_store || text.size() > 0x7F) return false;
        for (char ch : text)
            if (ch != text[0]) return false;
    }
    return true;
}
static_assert(run_entries_are_runs(), "the kernels write every entry longer than a block as a run of one character");
