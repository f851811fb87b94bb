// What the kernels of expand/kernels/ share: the contract of expand_kernel
// (expand/kernels.h) as code, the tables of the document code that they
// look bytes up in, and the byte loop, which the vector kernels run where
// their step does not fit.
//
// The contract, as every kernel keeps it:
// - the key flag: read once at the start of each step (key_seen), never
//   more than kernel_step bytes apart; the bytes taken after a read are
//   that step's.
// - the room: each step (and each run) checks once that the output has
//   room for everything it may store (step_fits); in a checked build each
//   step also checks, after its stores, that it stayed inside that room
//   (stayed_inside).
// - where it stops: at the end of its input, before a byte for the general
//   path, after a step in which the key flag was raised, or with less than
//   kernel_room left before the output's end.
//
// Freestanding, like the rest of the lister's core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/atomics.h"
#include "base/check.h"
#include "expand/expand_table.h"
#include "expand/expansion_block.h"
#include "expand/kernels.h"

// The kernels built for this target: those of its architecture in the
// table, and the byte loop.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RUX_KERNELS_x86_64 1
#endif
#if defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
#define RUX_KERNELS_aarch64 1
#endif

namespace expand_kernels {

// Every kernel of the table, declared; each is defined in its own file,
// for its own target.
#define RUX_KERNEL(name, architecture, step, needs)                                                              \
    stretch expand_##name(const unsigned char* in, const unsigned char* in_end, unsigned char* out,             \
                          unsigned char* out_end, expansion_block general, const rux::atomic<int>& key_waiting); \
    bool runs_##name();                                                                                          \
    constexpr std::size_t step_of_##name = step;                                                                 \
    static_assert(step <= kernel_step);
#include "expand/kernels.def"
#undef RUX_KERNEL

// -- the contract ---------------------------------------------------------

// The start of a step: true when a key is waiting, and the kernel returns.
inline bool key_seen(const rux::atomic<int>& key_waiting)
{
    return key_waiting.load(rux::memory_order_relaxed) != 0;
}

// The room a step needs that takes `bytes` bytes as blocks, with stores
// of up to `store` bytes reaching beyond its text.
constexpr std::size_t step_room(std::size_t bytes, std::size_t store)
{
    return bytes * block_text + store;
}

// The output has `room` bytes from `out` on.
inline bool step_fits(const unsigned char* out, const unsigned char* out_end, std::size_t room)
{
    return static_cast<std::size_t>(out_end - out) >= room;
}

// In a checked build: the step that began at `from`, checked for `room`,
// stored nothing at or after `reach`, which is inside that room.
inline void stayed_inside(const unsigned char* from, const unsigned char* reach, std::size_t room)
{
    RUX_CHECK(from <= reach && static_cast<std::size_t>(reach - from) <= room);
}

// -- the runs -------------------------------------------------------------

// The block's byte is a run this kernel writes by `general`: block_general
// and a length, and of line feeds only when line feeds go the fast way.
// The end marker (no length) and a byte that `general` sends the general
// way for another reason (every byte, while lines are withheld) are not.
constexpr bool is_run(expansion_block block, expansion_block general)
{
    return (block & general) == block_general && block_length(block) != 0;
}

// The longest run.
constexpr std::size_t longest_run = [] {
    std::size_t n = 0;
    for (const expansion_text& text : expand_table)
        if (text.size() > n) n = text.size();
    return n;
}();

// Stores run_store bytes of the run's character at `at`: its text, and
// more of the same after it.
inline void store_run(unsigned char* at, expansion_block block)
{
    const std::uint64_t eight = std::uint64_t{run_char(block)} * 0x0101010101010101;
    for (std::size_t i = 0; i < run_store; i += sizeof eight) __builtin_memcpy(at + i, &eight, sizeof eight);
}

// Writes the run of `block` at `out`, and moves `out` on by its length.
// Needs run_store bytes of room.
inline void put_run(unsigned char*& out, expansion_block block)
{
    store_run(out, block);
    out += block_length(block);
}

// -- what the vector kernels know of the document code --------------------
//
// A byte from 0x10 up is a literal (one character) or a letter pair (two);
// among the bytes below, only some are. The vector kernels look those up
// in a table of 16 (low_kind): the end marker (and the entries of line
// feeds, when they need the general path) stop the vector step; the
// longer entries, of three to block_text characters and the runs, are
// written inside it, over the place of their first two characters.

// A code byte's entry; nothing for the end marker and the literals.
constexpr expansion_text text_of(int b)
{
    auto byte = static_cast<unsigned char>(b);
    return classify(byte) == byte_class::code ? expansion_of(byte) : expand_table[0];
}

constexpr bool has_line_feed(expansion_text text)
{
    for (char c : text)
        if (c == '\n') return true;
    return false;
}

// The length of a byte's text: 1 for a literal.
constexpr std::size_t length_of(int b)
{
    auto byte = static_cast<unsigned char>(b);
    return classify(byte) == byte_class::literal ? 1 : text_of(b).size();
}

// Character `i` of a byte's text, zero past its end.
constexpr unsigned char char_of(int b, std::size_t i)
{
    auto byte = static_cast<unsigned char>(b);
    if (classify(byte) == byte_class::literal) return i == 0 ? byte : 0;
    expansion_text text = text_of(b);
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

constexpr bool high_bytes_are_short()
{
    for (int b = 0x10; b < 256; ++b)
        if (length_of(b) < 1 || length_of(b) > 2 || has_line_feed(text_of(b))) return false;
    return true;
}
static_assert(high_bytes_are_short(), "the kernels take every byte from 0x10 up as one or two characters");

// The kernels tell a one-character byte from a two-character one by
// comparisons: the literals, and the single line feed.
constexpr bool one_character(int b)
{
    return (b >= 0x20 && b <= 0x7E) || b == 0x0A;
}

constexpr bool lengths_by_comparison()
{
    for (int b = 0; b < 256; ++b) {
        std::size_t n = length_of(b);
        if ((n == 1 || n == 2) && (n == 1) != one_character(b)) return false;
    }
    return true;
}
static_assert(lengths_by_comparison());

// What each byte below 0x10 is to a vector step, the table four times
// over, for a register's 128-bit lanes.
constexpr unsigned char kind_stop = 0x80; // the step ends before it: the general path
constexpr unsigned char kind_long = 0x40; // its block or its run written over its first two characters

struct alignas(64) low_kinds {
    unsigned char plain[64];
    unsigned char lines[64]; // line feeds need the general path
};

constexpr low_kinds make_low_kinds()
{
    low_kinds k{};
    for (int b = 0; b < 16; ++b) {
        const std::size_t n = length_of(b);
        const unsigned char kind = n < 1 ? kind_stop : n > 2 ? kind_long : 0;
        for (int lane = 0; lane < 64; lane += 16) {
            k.plain[lane + b] = kind;
            k.lines[lane + b] = has_line_feed(text_of(b)) ? kind_stop : kind;
        }
    }
    return k;
}
alignas(64) inline constexpr low_kinds low_kind = make_low_kinds();

// The first two characters of an entry of three characters or more are
// its block's first two (or its run's): writing the block over them
// writes the rest. Those of line feeds are runs.
constexpr bool long_entries_start_as_pairs()
{
    for (int b = 0; b < 16; ++b) {
        const std::size_t n = length_of(b);
        if (n > 2 && (char_of(b, 1) == 0 || (has_line_feed(text_of(b)) && n <= block_text))) return false;
    }
    return true;
}

// A longer entry, written over its first two characters at `at`: its
// block, or its run (`block` with block_general). Returns what its text
// adds to those two.
inline std::size_t put_long(unsigned char* at, expansion_block block)
{
    if (block & block_general) [[unlikely]]
        store_run(at, block);
    else
        __builtin_memcpy(at, &block, sizeof block);
    return block_length(block) - 2;
}

// A vector step's room: `bytes` bytes' text as blocks, and the stores of
// a run or a piece beyond it; with `runs` of them runs, what each adds.
constexpr std::size_t vector_room(std::size_t bytes, std::size_t runs)
{
    return step_room(bytes, run_store) + runs * (longest_run - block_text);
}
static_assert(long_entries_start_as_pairs());

// A shuffle that moves a register's bytes from `s` on to its start:
// bytes s to s + 15 of slide.
alignas(16) inline constexpr unsigned char slide[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The first and second character of each byte's text, for the bytes the
// kernels take (for the others: anything), zero past the text's end. A
// longer entry has its first two here too: the vector kernels write it as
// a pair, and then its whole text over that.
struct alignas(64) char_planes {
    unsigned char first[256];
    unsigned char second[256];
};

constexpr char_planes make_planes()
{
    char_planes p{};
    for (int b = 0; b < 256; ++b) {
        p.first[b] = char_of(b, 0);
        p.second[b] = char_of(b, 1);
    }
    return p;
}
alignas(64) inline constexpr char_planes planes = make_planes();

// Eight bytes' characters lie as eight pairs in 16 bytes; bit i of m set
// when byte i has two characters. keep[m] is the shuffle that puts the
// characters written one after another, and taken[m] their number.
struct alignas(64) keep_table {
    unsigned char keep[256][16];
    unsigned char taken[256];
};

constexpr keep_table make_keep()
{
    keep_table t{};
    for (int m = 0; m < 256; ++m) {
        int n = 0;
        for (int i = 0; i < 8; ++i) {
            t.keep[m][n++] = static_cast<unsigned char>(2 * i);
            if (m >> i & 1) t.keep[m][n++] = static_cast<unsigned char>(2 * i + 1);
        }
        t.taken[m] = static_cast<unsigned char>(n);
        while (n < 16) t.keep[m][n++] = 0x80;
    }
    return t;
}
alignas(64) inline constexpr keep_table keeps = make_keep();

// Both characters as one 32-bit entry, for the x86 kernels' loads.
struct alignas(64) pair_table {
    std::uint32_t pair[256];
};

constexpr pair_table make_pairs()
{
    pair_table t{};
    for (int b = 0; b < 256; ++b) t.pair[b] = planes.first[b] | std::uint32_t{planes.second[b]} << 8;
    return t;
}
alignas(64) inline constexpr pair_table pairs = make_pairs();

// A byte a vector step stopped at: its block stored when it has no bit
// of `general` (an entry of three to block_text characters), and true;
// false when it needs more. Needs room for a block.
inline bool take_block(const unsigned char*& in, unsigned char*& out, expansion_block general)
{
    const expansion_block block = block_table[*in];
    if (block & general) return false;
    __builtin_memcpy(out, &block, sizeof block);
    out += plain_block_length(block);
    ++in;
    return true;
}

} // namespace expand_kernels
