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
// - it does not look at the keyboard flag byte by byte: once a step of
//   up to kernel_step bytes (expand/kernels.h), so that a key stops it
//   before the byte after the step in which the flag was read.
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
    // The fast path's kernel (expand/kernels.h); null for none, where the
    // keyboard is polled before every byte.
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
// writer's state: the end marker always (block_general, which the runs
// share: the kernels tell them apart and write them), the
// entries of line feeds while a margin follows each line feed or while
// each line feed looks at the clock (onto a terminal), and every byte
// while lines are withheld.
constexpr expansion_block general_path(const listing_state& state, bool terminal)
{
    if (state.line_no < state.first_line) return block_all;
    return state.left_margin > 0 || terminal ? block_general | block_lines : block_general;
}

// The listing's common case, taken from the document's bytes in `in`
// while lines are being written, by the writer's kernel (none: nothing
// taken). It writes for those bytes exactly what put_literal and
// put_expansion write, and stops at the first byte that needs more
// (general_path), after a step in which `key_flag` was raised, or where
// the output's buffer has less than kernel_room left; the caller then
// takes the next byte the general way, which writes the buffer out when it
// is full.
void list_stretch(paged_output& w, doc_bytes& in, const rux::atomic<int>& key_flag);
