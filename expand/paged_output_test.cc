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
        if (general) continue;
        unsigned char stored[sizeof block];
        std::memcpy(stored, &block, sizeof block);
        EXPECT_EQ(block_length(block), text.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), text.size()), text);
        EXPECT_EQ((block & block_lines) != 0, text.find('\n') != std::string::npos);
    }
}

// Bytes that every way of the fast path takes.
std::string plain_text()
{
    return "the \xF9\xFA text \x80\xFF";
}

// The fast path's ways: its byte-at-a-time loop, and each vector kernel
// that this build has and this processor runs.
std::vector<expand_kernel> fast_ways()
{
    std::vector<expand_kernel> ways = {nullptr};
    for (const vector_kernel_info& k : vector_kernels())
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

            std::size_t room = 9 + static_cast<std::size_t>(round) * 37 % 400;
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
            EXPECT_EQ(fast.got.out, want) << "room " << room << ", kernel " << (kernel != nullptr)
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

// With a vector kernel the key flag is looked at once a step: raised, the
// fast path takes no byte; lowered again, it takes them all.
TEST(FastPath, AKeyStopsEveryWayBeforeItsNextStep)
{
    for (expand_kernel kernel : fast_ways()) {
        writer t({});
        t.w.kernel = kernel;
        std::string bytes = plain_text() + '\0';
        doc_bytes in{reinterpret_cast<unsigned char*>(bytes.data()),
                     reinterpret_cast<unsigned char*>(bytes.data()) + bytes.size() - 1};
        rux::atomic<int> key{1};
        if (kernel == nullptr) live_blocks.alarm(); // as the keyboard layer does
        list_stretch(t.w, in, key);
        EXPECT_EQ(in.pos, reinterpret_cast<unsigned char*>(bytes.data())) << (kernel != nullptr);
        key = 0;
        list_stretch(t.w, in, key);
        EXPECT_EQ(in.pos, in.end) << (kernel != nullptr);
    }
}

// -- the keyboard's alarm ------------------------------------------------

// Runs the fast path's loop over `table` on `doc`; returns the bytes taken.
std::size_t taken_by_loop(const key_switched_table& table, std::string doc)
{
    doc += '\0';
    doc_bytes in{reinterpret_cast<unsigned char*>(doc.data()),
                 reinterpret_cast<unsigned char*>(doc.data()) + doc.size() - 1};
    unsigned char out[1024];
    unsigned char* to = out;
    stretch_blocks(table, block_general, in, to, out + sizeof out);
    return static_cast<std::size_t>(in.pos - reinterpret_cast<unsigned char*>(doc.data()));
}

bool whole(const key_switched_table& table)
{
    for (int b = 0; b < 256; ++b)
        if (table[static_cast<unsigned char>(b)] != block_table[static_cast<unsigned char>(b)]) return false;
    return true;
}

const std::string plain = plain_text();

TEST(KeyAlarm, AfterTheAlarmTheFastPathTakesNoByte)
{
    key_switched_table table;
    rux::atomic<int> key{0};
    ASSERT_TRUE(table.ready(key));
    EXPECT_EQ(taken_by_loop(table, plain), plain.size());
    key = 1;
    table.alarm(); // as the keyboard layer does, right after raising the flag
    EXPECT_EQ(taken_by_loop(table, plain), 0u);
    EXPECT_FALSE(table.ready(key));
}

TEST(KeyAlarm, AfterTheKeyIsReadTheTableIsWholeAgain)
{
    key_switched_table table;
    rux::atomic<int> key{0};
    ASSERT_TRUE(table.ready(key));
    key = 1;
    table.alarm();
    EXPECT_FALSE(table.ready(key));
    key = 0; // the key has been read
    EXPECT_TRUE(table.ready(key));
    EXPECT_TRUE(whole(table));
    EXPECT_EQ(taken_by_loop(table, plain), plain.size());
}

key_switched_table* sounded_table;
rux::atomic<int>* sounded_flag;

TEST(KeyAlarm, AKeyWhileTheTableIsFilledIsNotLost)
{
    key_switched_table table;
    rux::atomic<int> key{0};
    sounded_table = &table;
    sounded_flag = &key;
    // The table is filled after a key; another key comes halfway.
    key = 1;
    table.alarm();
    key = 0;
    EXPECT_FALSE(table.ready(key, [] {
        sounded_flag->store(1);
        sounded_table->alarm();
    }));
    key = 0; // that key read too: filled again, whole
    EXPECT_TRUE(table.ready(key));
    EXPECT_TRUE(whole(table));
}

// Both kinds of entry hold the same blocks: the table's when filled, and
// after the alarm one that needs the general path.
template <bool split>
void entry_holds_the_blocks()
{
    for (int b = 0; b < 256; ++b) {
        const expansion_block block = block_table[static_cast<unsigned char>(b)];
        block_entry<split> e;
        e.fill(block);
        EXPECT_EQ(e.load(), block) << b;
        e.alarm(block);
        EXPECT_EQ(e.load(), alarmed(block)) << b;
        EXPECT_NE(e.load() & block_general, 0u) << b;
        e.fill(block);
        EXPECT_EQ(e.load(), block) << b;
    }
}

TEST(KeyAlarm, EitherKindOfEntryHoldsTheBlocks)
{
    entry_holds_the_blocks<false>();
    entry_holds_the_blocks<true>();
}

// Where an entry is two words, a load that races with the alarm may get
// one word from before it and one from after. Every such mix of the
// table's block and the alarm's is the byte's own block or one that
// sends it the general way: never a block with a wrong text.
TEST(KeyAlarm, AnEntryLoadedMidAlarmIsTheBlockOrGoesTheGeneralWay)
{
    auto words_of = [](expansion_block block) {
        std::array<std::uint32_t, 2> words;
        std::memcpy(words.data(), &block, sizeof block);
        return words;
    };
    for (int b = 0; b < 256; ++b) {
        const expansion_block block = block_table[static_cast<unsigned char>(b)];
        block_entry<true> e;
        e.fill(block);
        const auto before = words_of(e.load());
        e.alarm(block);
        const auto after = words_of(e.load());
        for (int first = 0; first < 2; ++first) {
            for (int last = 0; last < 2; ++last) {
                const std::array<std::uint32_t, 2> mixed = {(first ? after : before)[0], (last ? after : before)[1]};
                expansion_block loaded;
                std::memcpy(&loaded, mixed.data(), sizeof loaded);
                EXPECT_TRUE(loaded == block || (loaded & block_general) != 0)
                    << "byte " << b << ", first word " << (first ? "after" : "before") << ", last word "
                    << (last ? "after" : "before");
            }
        }
    }
}

// The keyboard layer sounds the one table the listing's fast path uses.
TEST(KeyAlarm, TheListingsAlarmSwitchesTheLiveTable)
{
    rux::atomic<int> key{0};
    ASSERT_TRUE(live_blocks.ready(key));
    key_alarm_sounded();
    EXPECT_EQ(taken_by_loop(live_blocks, plain), 0u);
    EXPECT_TRUE(live_blocks.ready(key));
    EXPECT_TRUE(whole(live_blocks));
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
        {"the fast path's loop", [](writer& t) {
             std::string bytes = plain_text() + '\0';
             doc_bytes in{reinterpret_cast<unsigned char*>(bytes.data()),
                          reinterpret_cast<unsigned char*>(bytes.data()) + bytes.size() - 1};
             rux::atomic<int> no_key{0};
             live_blocks.ready(no_key);
             stretch_blocks(live_blocks, block_general, in, t.w.out.pos(), t.w.out.end());
         }},
    };
    for (const auto& c : cases) {
        writer t({}, 64);
        t.w.out.pos() = t.w.out.end(); // the buffer full, and not written out
        EXPECT_DEATH(c.run(t), "") << c.name;
    }
}

} // namespace
