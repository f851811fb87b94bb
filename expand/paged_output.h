// The paged output writer: writes the expanded document to standard
// output, counting its lines, withholding those before first_line (all
// but the line feed that ends the last of them) and putting the left
// margin after every line feed it writes.
//
// Two ways lead through it. The general path, put_literal and
// put_expansion, takes one byte at a time and applies every rule. The
// fast path, list_stretch, takes a whole stretch of the document while
// no key may be waiting, storing each byte as its block
// (expand/expansion_block.h); general_path() says, from the writer's
// state, which bytes it must leave to the general path. What the fast
// path does not do:
// - it does not count line_no. Once line_no has reached first_line it
//   decides nothing more (it only grows), and the fast path runs only
//   from then on; the general path counts every line feed it meets.
// - it does not write margins, nor look at the clock: while a margin
//   follows every line feed, and onto a terminal, the entries with line
//   feeds go the general way.
// - it does not look at the keyboard flag byte by byte: the keyboard's
//   alarm switches the table it looks bytes up in (live_blocks below), so
//   that a key stops it before the next byte.
//
// Freestanding, like the rest of the lister's core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/atomics.h"
#include "base/check.h"
#include "expand/expand_table.h"
#include "expand/expansion_block.h"
#include "expand/expand_vector.h"

// The listing state.
struct listing_state {
    // Spaces written as the left margin; zero or less writes none.
    std::int16_t left_margin = 0;
    // The document line being expanded, from 1; raised by every line feed
    // of an expansion, written or not, as long as it can decide anything
    // (see above). Wide enough never to wrap.
    std::int64_t line_no = 1;
    // Characters are written only while line_no >= first_line.
    std::int64_t first_line = 1;
};

// Where the writer's bytes go, given by its owner: `write` takes each
// block written out, all of it, and deals with a failure itself (the
// listing's says so on standard error and ends the program: no output is
// lost silently; the lanes' keeps it for their end); `clock` reads a
// clock in milliseconds from any start, which may wrap around, and is
// asked only onto a terminal.
struct out_sink {
    void (*write)(void* owner, const unsigned char* data, std::size_t size);
    std::uint32_t (*clock)(void* owner);
    void* owner;
};

// Standard output, or a lane's, gathered in a buffer that the program
// gives. It is written out through the sink when it is full and by
// flush().
//
// Onto a terminal someone watches the output come, so it also goes out at
// a line feed once line_gap_ms have passed since the last write (the
// clock is read at line feeds only), and before every read of the
// document (flush_before_read(): the read may wait). The screen then
// lags the expansion by some milliseconds at most, in few, large writes.
class text_out {
public:
    static constexpr std::uint32_t line_gap_ms = 10;

    // `terminal`: the output is a terminal. The sink outlives the writer.
    text_out(unsigned char* buffer, std::size_t size, bool terminal, const out_sink& sink)
        : start_(buffer), pos_(buffer), end_(buffer + size), line_mark_(terminal ? buffer : end_),
          terminal_(terminal), sink_(sink)
    {
    }

    // Every byte is put below end_: the buffer is written out as it fills.
    void put(unsigned char c)
    {
        RUX_CHECK(pos_ < end_);
        *pos_++ = c;
        if (pos_ == end_) flush();
    }
    // A line feed. Into a file line_mark_ is the buffer's end, so this is
    // put() exactly; onto a terminal it is the buffer's start, and every
    // line feed looks at the clock.
    void put_line_feed()
    {
        RUX_CHECK(pos_ < end_);
        *pos_++ = '\n';
        if (pos_ >= line_mark_) line_fed();
    }
    void put_text(const char* text)
    {
        while (*text != '\0') put(static_cast<unsigned char>(*text++));
    }
    void flush();
    void flush_before_read()
    {
        if (terminal_) flush();
    }
    bool terminal() const { return terminal_; }
    // Ends the line that the output stands in onto a terminal, if it
    // stands in one: after a listing cut short, so that what comes next
    // (the shell's prompt) starts a line of its own.
    void end_line_on_terminal()
    {
        if (terminal_ && (pos_ != start_ ? pos_[-1] : last_) != '\n') put('\n');
    }

    // The buffer as the fast path fills it: bytes go at pos, up to end.
    unsigned char*& pos() { return pos_; }
    unsigned char* end() const { return end_; }

private:
    void line_fed();

    unsigned char* start_;
    unsigned char* pos_;
    unsigned char* end_;
    unsigned char* line_mark_; // a line feed that brings pos_ here calls line_fed()
    bool terminal_;
    const out_sink& sink_;
    std::uint32_t last_write_ = 0; // the sink's clock at the last write, on a terminal
    unsigned char last_ = '\n';     // the last byte written out; none yet: as at a line's start
};

// A block of document bytes, pos to end, as read. The buffer has a spare
// byte after end, so that a reader may put a stop mark at any place up to
// and including end, and put back what it covered.
struct doc_bytes {
    unsigned char* pos;
    unsigned char* end;
};

struct paged_output {
    listing_state state;
    text_out out;
    // The fast path's vector kernel (expand/expand_vector.h), or null for
    // its byte-at-a-time loop.
    expand_kernel kernel = nullptr;

    // Writes left_margin spaces, whatever line_no and first_line are.
    void put_margin()
    {
        for (int i = 0; i < state.left_margin; ++i) out.put(' ');
    }

    // A literal byte, 0x20-0x7E.
    void put_literal(unsigned char c)
    {
        if (state.line_no >= state.first_line) out.put(c);
    }

    // A document byte other than the end marker, the general way: the one
    // place that tells a literal from a code byte, for the listing, its
    // lanes and the tests. Inlined at each: it is the loop's body.
    [[gnu::always_inline]] void put_byte(unsigned char b)
    {
        if (classify(b) == byte_class::literal)
            put_literal(b);
        else
            put_expansion(b);
    }

    // A code byte, 0x01-0x1F or 0x7F-0xFF: the characters of its
    // expansion. Each line feed is counted first and then tested by
    // itself, so the line feed that ends line first_line - 1 is written,
    // with its margin.
    void put_expansion(unsigned char code)
    {
        for (char ch : expansion_of(code)) {
            if (ch == '\n') {
                ++state.line_no;
                if (state.line_no >= state.first_line) {
                    out.put_line_feed();
                    put_margin();
                }
            } else if (state.line_no >= state.first_line) {
                out.put(static_cast<unsigned char>(ch));
            }
        }
    }
};

// The bits of a block that send its byte the general way, by the
// writer's state: the end marker and the longer entries always, the
// entries of line feeds while a margin follows each line feed or while
// each line feed looks at the clock (onto a terminal), and every byte
// while lines are withheld.
constexpr expansion_block general_path(const listing_state& state, bool terminal)
{
    if (state.line_no < state.first_line) return block_all;
    return state.left_margin > 0 || terminal ? block_general | block_lines : block_general;
}

// The bits of a block's first four bytes in memory.
constexpr expansion_block block_first_word = [] {
    expansion_block word = 0;
    for (std::size_t at = 0; at < 4; ++at) word |= expansion_block{0xFF} << block_layout::shift_of(at);
    return word;
}();
static_assert((block_general & block_first_word) == 0, "block_general is in a block's last four bytes");

// What the keyboard's alarm turns the entry of `block` into: its first
// four bytes as they are, its last four those of block_general, so that
// it needs the general path.
constexpr expansion_block alarmed(expansion_block block)
{
    return (block & block_first_word) | block_general;
}

// One entry of the table below, which the byte loop loads and the alarm
// stores, maybe in a signal handler or another thread, while the loop
// runs. Both kinds hold the same blocks; they differ in how a block is
// loaded and stored.
//
// Where a 64-bit word is the machine's own (64-bit machines), an entry is
// one such word, loaded and stored whole (relaxed: an ordinary load).
//
// Elsewhere (32-bit ARM, 32-bit x86, MS-DOS's 386) a 64-bit atomic load
// is no ordinary load (ldrexd on ARM, a locked cmpxchg8b or an x87 load
// on x86), too dear for every byte. There an entry is two 32-bit words in
// memory order, each naturally atomic, loaded one after the other as
// plain words, and the alarm stores only the last, the one that holds
// block_general. A load of the entry racing with the alarm gets each word
// whole, either as the table has it or as the alarm left it; the first
// word is the table's either way. So what the loop gets is the byte's own
// block or one with block_general, which sends the byte the general way:
// there the key flag is read, and the key is seen at that byte. Never a
// block mixed of two, whose text would be wrong.
template <bool split>
class block_entry;

template <>
class block_entry<false> {
public:
    expansion_block load() const { return word_.load(rux::memory_order_relaxed); }
    void fill(expansion_block block) { word_.store(block, rux::memory_order_relaxed); }
    void alarm(expansion_block block) { word_.store(alarmed(block), rux::memory_order_relaxed); }

    static constexpr bool lock_free = rux::atomic<expansion_block>::is_always_lock_free;

private:
    rux::atomic<expansion_block> word_{0};
};

template <>
class block_entry<true> {
public:
    expansion_block load() const
    {
        const std::uint32_t words[2] = {first_.load(rux::memory_order_relaxed),
                                        last_.load(rux::memory_order_relaxed)};
        expansion_block block;
        __builtin_memcpy(&block, words, sizeof block);
        return block;
    }
    void fill(expansion_block block)
    {
        std::uint32_t words[2];
        __builtin_memcpy(words, &block, sizeof block);
        first_.store(words[0], rux::memory_order_relaxed);
        last_.store(words[1], rux::memory_order_relaxed);
    }
    void alarm(expansion_block block)
    {
        const expansion_block general = alarmed(block);
        std::uint32_t words[2];
        __builtin_memcpy(words, &general, sizeof general);
        last_.store(words[1], rux::memory_order_relaxed);
    }

    static constexpr bool lock_free = rux::atomic<std::uint32_t>::is_always_lock_free;

private:
    rux::atomic<std::uint32_t> first_{0};
    rux::atomic<std::uint32_t> last_{0};
};

// The table that the fast path looks every byte up in. It holds
// block_table while no key may be waiting. The keyboard's alarm, which
// may sound in a signal handler, turns every entry into one that needs
// the general path, so that a key stops the fast path before the next
// byte at the cost of no test of its own; the fast path fills it again
// after the key has been read.
class key_switched_table {
public:
    // Each entry is whole words of the machine (block_entry above).
    static constexpr bool split_entries = sizeof(void*) < sizeof(expansion_block);
    using entry = block_entry<split_entries>;
    // The entries are lock-free atomic words, so the alarm may sound in a
    // signal handler or another thread (the listing asserts this where
    // the keyboard layer sounds it).
    static constexpr bool signal_safe = entry::lock_free;

    // The alarm: every entry needs the general path, and the table must be
    // filled again. Safe in a signal handler where signal_safe holds.
    void alarm();
    // Fills the table again if an alarm emptied it. True when the fast
    // path may run: no key waits, and none came while the table was
    // filled. `midway` (tests only) runs halfway through the filling.
    bool ready(const rux::atomic<int>& key_flag, void (*midway)() = nullptr);

    expansion_block operator[](unsigned char b) const { return entry_[b].load(); }

private:
    entry entry_[256] = {};
    // Set while the table holds block_table; all zero at first, like the
    // entries, so that the table takes no room in the program's file.
    rux::atomic<int> whole_{0};
};

// The one table, sounded by the keyboard layer through key_alarm_sounded.
extern key_switched_table live_blocks;
void key_alarm_sounded();

// The fast path's loop over `table`: stores the block of each byte of
// `in` at `out` and moves on by its length, up to the first byte whose
// block has a bit of `general` set, and no further than leaves room for a
// whole block before `out_end`: `out` stays below out_end.
void stretch_blocks(const key_switched_table& table, expansion_block general, doc_bytes& in,
                    unsigned char*& out, const unsigned char* out_end);

// The listing's common case, taken from the document's bytes in `in`
// while no key is waiting and lines are being written: each byte stored
// as its block while the output has room for a whole block, by the
// writer's vector kernel when it has one (which looks at the key flag
// once a step, in place of the table) and by stretch_blocks otherwise. It
// writes for those bytes exactly what put_literal and put_expansion
// write, and stops at the first byte that needs more (general_path),
// which the caller then takes the general way.
void list_stretch(paged_output& w, doc_bytes& in, const rux::atomic<int>& key_flag);
