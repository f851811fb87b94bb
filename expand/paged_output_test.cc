#include "expand/paged_output.h"

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/check.h"

namespace {

std::string text_of(expansion_text e)
{
    return {e.data(), e.size()};
}

// What a writer wrote through its sink: the bytes, each write's size,
// and the clock it reads onto a terminal.
struct written {
    std::string out;
    std::vector<std::size_t> writes;
    std::uint32_t clock = 0;
};

void take(void* owner, const unsigned char* data, std::size_t size)
{
    auto& got = *static_cast<written*>(owner);
    got.out.append(reinterpret_cast<const char*>(data), size);
    got.writes.push_back(size);
}

std::uint32_t clock_of(void* owner)
{
    return static_cast<written*>(owner)->clock;
}

// A writer over a buffer of its own.
struct writer {
    explicit writer(listing_state state, std::size_t size = sizeof buf, bool terminal = false)
        : w{state, text_out(buf, size, terminal, sink)}
    {
    }

    // Feeds document bytes as the listing loop's general path does.
    std::string feed(const std::string& doc)
    {
        for (char c : doc) w.put_byte(static_cast<unsigned char>(c));
        w.out.flush();
        return got.out;
    }

    written got;
    const out_sink sink{take, clock_of, &got};
    unsigned char buf[4096];
    paged_output w;
};

// Margins, withheld lines and the count of lines, from a state and a
// document (after the margin word's spaces, where a case says so).
TEST(PagedOutput, LinesMarginsAndWithheldLines)
{
    struct {
        const char* name;
        listing_state state;
        bool margin_word; // put_margin() first, as a margin word does
        std::string doc;
        std::string out;
        std::int64_t line_no; // after the document
    } const cases[] = {
        {"a margin after every written line feed", {.left_margin = 3}, true, "ab\x0A" "cd", "   ab\n   cd", 2},
        {"a negative margin writes no spaces", {.left_margin = -3}, true, "a\x0A" "b\x08", "a\nb\n\n", 4},
        {"withheld lines keep their last line feed", {.first_line = 3}, false, "a\x0A" "b\x0A" "c", "\nc", 3},
        {"each line feed of an entry is counted and tested by itself",
         {.left_margin = 1, .line_no = 60, .first_line = 66}, false, "\x07", "\n \n \n ", 68},
        {"every line feed of an entry past first_line",
         {.left_margin = 1, .line_no = 68, .first_line = 66}, false, "\x07", "\n \n \n \n \n \n \n \n ", 76},
        {"nothing reaches the output before first_line", {.left_margin = 4, .first_line = 100}, false,
         "abc\x07\x08\x0A\xF9 x", "", 12},
        {"literals never count lines", {}, false, "\x0D\x1A\x7F\x80\xFF" "abc", "ifexplPC  abc", 1},
    };
    for (const auto& c : cases) {
        writer t(c.state);
        if (c.margin_word) t.w.put_margin();
        EXPECT_EQ(t.feed(c.doc), c.out) << c.name;
        EXPECT_EQ(t.w.state.line_no, c.line_no) << c.name;
    }
}

// -- the blocks of the fast path ---------------------------------------

// Every byte's block against the expansion table: its text as it lies in
// memory, its length, and the bits that send it the general way.
TEST(BlockTable, EveryByteAgainstTheExpansionTable)
{
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        auto byte = static_cast<unsigned char>(b);
        expansion_block block = block_table[byte];
        std::string text;
        if (classify(byte) == byte_class::literal) text = std::string(1, static_cast<char>(byte));
        else if (classify(byte) == byte_class::code) text = text_of(expansion_of(byte));
        bool general = classify(byte) == byte_class::end_marker || text.size() > block_text;
        EXPECT_EQ((block & block_general) != 0, general);
        EXPECT_EQ(block_length(block), text.size());
        EXPECT_EQ((block & block_lines) != 0, text.find('\n') != std::string::npos);
        if (general) {
            // The end marker, or a run of one character: its character.
            if (!text.empty()) {
                EXPECT_EQ(std::string(text.size(), static_cast<char>(run_char(block))), text);
            }
            continue;
        }
        unsigned char stored[sizeof block];
        std::memcpy(stored, &block, sizeof block);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), text.size()), text);
    }
}

// Bytes that every way of the fast path takes.
std::string plain_text()
{
    return "the \xF9\xFA text \x80\xFF";
}

// The fast path's ways: each kernel that this build has and this
// processor runs.
std::string kernel_name(expand_kernel kernel)
{
    for (const kernel_info& k : kernels())
        if (k.kernel == kernel) return k.name;
    return "none";
}

std::vector<expand_kernel> fast_ways()
{
    std::vector<expand_kernel> ways;
    for (const kernel_info& k : kernels())
        if (k.runnable() != nullptr) ways.push_back(k.runnable());
    return ways;
}

// The fast path and the general path write the same bytes, whatever the
// state, the document, the room left in the output and the fast path's
// way.
TEST(FastPath, WritesWhatTheGeneralPathWrites)
{
    for (expand_kernel kernel : fast_ways()) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> any(1, 255);
    const listing_state states[] = {{}, {.left_margin = 2}, {.left_margin = -1}, {.line_no = 3, .first_line = 3}};
    for (bool terminal : {false, true})
    for (const listing_state& state : states) {
        for (int round = 0; round < 50; ++round) {
            std::string doc(static_cast<std::size_t>(any(rng)) * 4, ' ');
            for (char& c : doc) c = static_cast<char>(any(rng));
            writer general(state);
            std::string want = general.feed(doc);

            std::size_t room = 9 + static_cast<std::size_t>(round) * 37 % 700;
            writer fast(state, room, terminal);
            fast.w.kernel = kernel;
            std::string bytes = doc + '\0'; // and the spare byte
            doc_bytes in{reinterpret_cast<unsigned char*>(bytes.data()),
                         reinterpret_cast<unsigned char*>(bytes.data()) + doc.size()};
            rux::atomic<int> no_key{0};
            while (in.pos != in.end) {
                list_stretch(fast.w, in, no_key);
                if (in.pos == in.end) break;
                fast.w.put_byte(*in.pos++);
            }
            fast.w.out.flush();
            EXPECT_EQ(fast.got.out, want) << "room " << room << ", kernel " << kernel_name(kernel)
                                        << (terminal ? ", onto a terminal" : "");
        }
    }
    }
}

// -- onto a terminal ----------------------------------------------------

// Onto a terminal the output goes out at a line feed once line_gap_ms
// have passed since the last write, when the buffer is full, and before a
// read of the document; into a file only when the buffer is full. Each
// step puts some text at a time on the clock, and says which writes have
// been made after it.
TEST(TerminalOutput, WritesAtALineFeedAfterTheGap)
{
    struct step {
        std::uint32_t clock;
        std::string text; // '\n' put as a line feed, 'R' a read of the document
        std::vector<std::string> terminal, file; // every write so far
    };
    const step steps[] = {
        {100, "ab\n", {"ab\n"}, {}},                         // the first line goes out at once
        {105, "cd\nef\n", {"ab\n"}, {}},                    // 5 ms later: gathered
        {109, "gh", {"ab\n"}, {}},                           // no line feed: no look at the clock
        {110, "ij\n", {"ab\n", "cd\nef\nghij\n"}, {}},        // 10 ms since the last write
        {111, "kl", {"ab\n", "cd\nef\nghij\n"}, {}},
        {112, "R", {"ab\n", "cd\nef\nghij\n", "kl"}, {}},     // the read may wait
        {200, "mnopqrstuvwxyzABCDEFGHIJKL", {"ab\n", "cd\nef\nghij\n", "kl", "mnopqrstuvwxyzABCDEFGHIJ"},
         {"ab\ncd\nef\nghij\nklmnopqrst"}}, // a full buffer, 24 bytes
    };
    for (bool terminal : {false, true}) {
        written got;
        const out_sink sink{take, clock_of, &got};
        unsigned char buf[24];
        text_out out(buf, sizeof buf, terminal, sink);
        for (const step& s : steps) {
            got.clock = s.clock;
            for (char c : s.text) {
                if (c == '\n') out.put_line_feed();
                else if (c == 'R') out.flush_before_read();
                else out.put(static_cast<unsigned char>(c));
            }
            std::vector<std::string> writes;
            std::size_t at = 0;
            for (std::size_t n : got.writes) {
                writes.push_back(got.out.substr(at, n));
                at += n;
            }
            EXPECT_EQ(writes, terminal ? s.terminal : s.file) << s.text << (terminal ? ", onto a terminal" : "");
        }
    }
}

// The key flag is looked at once a step: raised, the fast path takes no
// byte; lowered again, it takes them all.
TEST(FastPath, AKeyStopsEveryWayBeforeItsNextStep)
{
    for (expand_kernel kernel : fast_ways()) {
        writer t({});
        t.w.kernel = kernel;
        std::string bytes = plain_text();
        doc_bytes in{reinterpret_cast<unsigned char*>(bytes.data()),
                     reinterpret_cast<unsigned char*>(bytes.data()) + bytes.size()};
        rux::atomic<int> key{1};
        list_stretch(t.w, in, key);
        EXPECT_EQ(in.pos, reinterpret_cast<unsigned char*>(bytes.data())) << kernel_name(kernel);
        key = 0;
        list_stretch(t.w, in, key);
        EXPECT_EQ(in.pos, in.end) << kernel_name(kernel);
    }
}

// -- the invariants checked in code -------------------------------------

// In a checked build (the sanitizer and fuzz builds) a byte put past the
// writer's buffer, or a fast path given no room, stops the program where
// it happens, before anything is written out of bounds.
TEST(Checks, AWriterPastItsBufferStopsTheProgram)
{
    if (!rux::checks_on) GTEST_SKIP() << "checks are on in the sanitizer and fuzz builds (RUXDOC_CHECKS)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct {
        const char* name;
        void (*run)(writer&);
    } const cases[] = {
        {"a byte", [](writer& t) { t.w.out.put('x'); }},
        {"a line feed", [](writer& t) { t.w.out.put_line_feed(); }},
        {"the buffer written out", [](writer& t) {
             ++t.w.out.pos();
             t.w.out.flush();
         }},
        {"the fast path", [](writer& t) {
             std::string bytes = plain_text();
             doc_bytes in{reinterpret_cast<unsigned char*>(bytes.data()),
                          reinterpret_cast<unsigned char*>(bytes.data()) + bytes.size()};
             rux::atomic<int> no_key{0};
             t.w.kernel = choose_kernel();
             list_stretch(t.w, in, no_key);
         }},
    };
    for (const auto& c : cases) {
        writer t({}, 64);
        t.w.out.pos() = t.w.out.end(); // the buffer full, and not written out
        EXPECT_DEATH(c.run(t), "") << c.name;
    }
}

} // namespace
