/*
 * Tests the packer from both ends: whole texts go through pack_text, and texts cut into pieces go
 * through a packer's feed and finish. A document passes when expand_plain lists it back to the
 * expected text and its size equals what fewest_bytes gives for that text. The texts are chosen by
 * hand, drawn from a seeded generator, or made longer than the packer's buffers. Other tests use
 * tables of cases to fix how tabs, CR LF and form feeds are read, and where refused bytes are
 * reported. The streaming tests vary the piece size, because the result must not depend on where
 * the input is cut.
 */
#include "pack/pack.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/models.h"

namespace {

using settings = pack_settings;

packed pack_with(const std::string& text, settings s = {})
{
    // The string becomes a string_view with its own length, so a NUL inside the text reaches the
    // packer instead of ending it.
    return pack_text(text, s);
}

// For texts of printable ASCII and line feeds only: a tab or CR LF would be listed back as
// something else, and the comparisons with `text` would fail.
void expect_optimal_round_trip(const std::string& text)
{
    packed p = pack_with(text);
    // A failed ASSERT returns from this helper only; the calling test goes on, so a loop that
    // should stop has to look at HasFailure itself.
    ASSERT_EQ(p.status, pack_status::ok);
    // Inside the packer 0 stands for "the literal character" in the choices of a line, so it must
    // not come out as a byte of the document.
    EXPECT_EQ(p.doc.find('\0'), std::string::npos);
    EXPECT_EQ(expand_plain(p.doc), text);
    // Only the sizes are compared: where several documents are equally short, whichever the packer
    // picks will do.
    EXPECT_EQ(p.doc.size(), fewest_bytes(text));
    EXPECT_EQ(p.report.doc_size, static_cast<std::int64_t>(p.doc.size()));
    EXPECT_EQ(p.report.text_size, static_cast<std::int64_t>(text.size()));
}

std::string repeat(char c, std::size_t n)
{
    return std::string(n, c);
}

// -- the optimum -------------------------------------------------------

std::vector<std::string> awkward_texts()
{
    std::vector<std::string> texts = {
        "",
        "a",
        "no final line end",
        "the end\n",
        " the ", "x the y", " the \n", "\n the ", "the  the ",
        "ing ", "ing", "singing ", "ing \ning ", "sing\n",
        "+ ", "+", "a+ b", "+ \n+ ", "e+ ", "++ +",
        "  \n   \n", "..\n...", "PC) pl ic", "Theee.",
        "If the thing is so, it is so.\nThat is all.\n",
    };
    // Runs of each repeated character, shorter and longer than the
    // table's runs of it and around the two-character pairs.
    struct runs {
        char c;
        std::vector<std::size_t> lengths;
    };
    const runs all_runs[] = {
        {' ', {1, 2, 3, 4, 5, 6, 9, 10, 11, 14, 15, 39, 40, 41, 42, 45, 50, 55, 79, 80, 81, 95, 100}},
        {'_', {1, 2, 3, 59, 60, 61, 62, 119, 120, 121}},
        {'-', {1, 2, 3, 11, 12, 13, 14, 23, 24, 25}},
        {'.', {1, 2, 3, 6, 7, 8, 9, 13, 14, 15}},
    };
    for (const runs& r : all_runs)
        for (std::size_t n : r.lengths) texts.push_back(repeat(r.c, n));
    // Each count of line feeds is tried alone and between two letters, where the run has to be
    // packed apart from the text on both sides.
    for (std::size_t n = 1; n <= 20; ++n) {
        texts.push_back(repeat('\n', n));
        texts.push_back(std::string("a").append(n, '\n').append("b"));
    }
    texts.push_back(repeat('\n', 1000) + "x" + repeat('\n', 999));
    texts.push_back(std::string("x") + repeat(' ', 44) + "y" + repeat('_', 61) + "\n" + repeat('.', 8) + " the");
    return texts;
}

TEST(Pack, AwkwardTextsGoBackAndAreShortest)
{
    for (const std::string& text : awkward_texts()) {
        SCOPED_TRACE(testing::PrintToString(text));
        expect_optimal_round_trip(text);
    }
}

// Texts drawn mostly from the characters of the table's entries, so that
// entries overlap and compete.
std::string random_text(std::mt19937& rng, std::size_t length)
{
    static const std::string alphabet = "  _-.+\nthe ingsaroulPCI():,";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> printable(0x20, 0x7E);
    std::uniform_int_distribution<int> kind(0, 9);
    std::string text;
    while (text.size() < length) {
        // One draw in ten adds any printable character, and one in ten adds a run of 11 or 45
        // spaces, underscores or hyphens, taken from the first four places of the alphabet. The
        // rest add one character of the alphabet. A run added last can carry the text past
        // `length`, by at most 44 characters.
        int k = kind(rng);
        if (k == 0) text += static_cast<char>(printable(rng));
        else if (k == 1) text += std::string(pick(rng) % 8 == 0 ? 45 : 11, alphabet[pick(rng) % 4]);
        else text += alphabet[pick(rng)];
    }
    return text;
}

TEST(Pack, SeededRandomTextsGoBackAndAreShortest)
{
    std::mt19937 rng(20261221);
    std::uniform_int_distribution<std::size_t> length(0, 120);
    for (int round = 0; round < 3000; ++round) {
        std::string text = random_text(rng, length(rng));
        SCOPED_TRACE(testing::PrintToString(text));
        expect_optimal_round_trip(text);
        // Stops at the first text that fails, so that one fault does not fill the log with
        // thousands of traces.
        if (HasFailure()) break;
    }
}

// One line whose text outgrows the line buffer many times over and whose
// document fills more than one output block, then a line after it.
TEST(Pack, LongLineWiderThanEveryBuffer)
{
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < 3 * packer::out_block) text += random_text(rng, 50);
    // Line feeds become spaces so that the text stays a single line, which the packer must hold
    // until its end.
    for (char& c : text)
        if (c == '\n') c = ' ';
    text += "\nthe end\n";
    expect_optimal_round_trip(text);
    // These two checks guard the test itself: if the block or buffer sizes grow, they fail rather
    // than let the text quietly become too small to outgrow them.
    EXPECT_GT(pack_with(text).doc.size(), packer::out_block);
    EXPECT_GT(text.size(), 16 * packer::line_start_size);
}

// -- the text as read ---------------------------------------------------

struct reading_case {
    const char* name;
    std::string input;
    settings s;
    std::string text; // what the document lists
};

std::string lfs(std::size_t n)
{
    return repeat('\n', n);
}

std::vector<reading_case> reading_cases()
{
    std::string page = "";
    for (int i = 0; i < 66; ++i) page += "line\n";
    return {
        {"crlf", "one\r\ntwo\r\n\r\n", {}, "one\ntwo\n\n"},
        {"tab_first_column", "\tx", {}, "        x"},
        {"tab_to_next_stop", "abc\tx\ty", {}, "abc     x       y"},
        {"tab_on_a_stop", "12345678\tx", {}, "12345678        x"},
        {"tab_width_4", "a\tb\n\tc", {4, false}, "a   b\n    c"},
        {"tab_width_1", "a\t\tb", {1, false}, "a  b"},
        {"form_feed_at_start", "\fa", {8, true}, "a"},
        {"form_feed_mid_line", "a\fb", {8, true}, "a" + lfs(66) + "b"},
        {"form_feed_after_line", "a\n\fb", {8, true}, "a" + lfs(66) + "b"},
        {"form_feed_twice", "a\f\fb", {8, true}, "a" + lfs(66) + "b"},
        {"form_feed_at_page_start", page + "\fb", {8, true}, page + "b"},
        {"form_feed_on_last_line", page.substr(5) + "x\fb", {8, true}, page.substr(5) + "x\nb"},
        {"form_feed_on_page_two", page + "x\f", {8, true}, page + "x" + lfs(66)},
        {"form_feed_then_crlf", "a\r\n\f\r\nb", {8, true}, "a" + lfs(67) + "b"},
    };
}

TEST(Pack, TextIsReadAsTheOptionsSay)
{
    for (const reading_case& c : reading_cases()) {
        SCOPED_TRACE(c.name);
        packed p = pack_with(c.input, c.s);
        ASSERT_EQ(p.status, pack_status::ok);
        EXPECT_EQ(expand_plain(p.doc), c.text);
        // The optimum is that of the expanded text, not of the input with its tabs and form feeds.
        EXPECT_EQ(p.doc.size(), fewest_bytes(c.text));
        EXPECT_EQ(p.report.text_size, static_cast<std::int64_t>(c.text.size()));
    }
}

// `byte`, `line` and `column` describe the first refusal only; an input may hold more, as the two
// bytes of "utf8" do.
struct refusal_case {
    const char* name;
    std::string input;
    settings s;
    unsigned char byte;
    std::int64_t line;
    std::int64_t column;
};

TEST(Pack, BytesADocumentCannotHoldAreRefusedWhereTheyStand)
{
    // Columns count input bytes, so the byte after a tab is in column 2 although the tab stands
    // for 8 spaces. A carriage return is reported at its own place, though only the next byte, or
    // the end of the text, shows that no line feed follows. The NUL case gives its length, since a
    // plain literal would end at the NUL.
    const refusal_case cases[] = {
        {"utf8", "caf\xC3\xA9\n", {}, 0xC3, 1, 4},
        {"del", "ok\nab\x7F", {}, 0x7F, 2, 3},
        {"nul", std::string("a\0b", 3), {}, 0x00, 1, 2},
        {"escape", "\n\n\x1B[0m", {}, 0x1B, 3, 1},
        {"lone_cr", "a\rb", {}, 0x0D, 1, 2},
        {"cr_at_end", "ab\r", {}, 0x0D, 1, 3},
        {"cr_cr_lf", "ab\r\r\n", {}, 0x0D, 1, 3},
        {"cr_after_crlf", "a\r\nb\rc", {}, 0x0D, 2, 2},
        {"tab_refused", "x\ty", {0, false}, 0x09, 1, 2},
        {"tab_counts_one_column", "\t\x01", {}, 0x01, 1, 2},
        {"form_feed_refused", "page\f", {}, 0x0C, 1, 5},
        {"form_feed_counts_one_column", "\f\x0B", {8, true}, 0x0B, 1, 2},
        {"vertical_tab", "\v", {}, 0x0B, 1, 1},
        {"high_byte", "\xFF", {}, 0xFF, 1, 1},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        packed p = pack_with(c.input, c.s);
        EXPECT_EQ(p.status, pack_status::refused);
        EXPECT_EQ(p.report.refused[0].byte, c.byte);
        EXPECT_EQ(p.report.refused[0].line, c.line);
        EXPECT_EQ(p.report.refused[0].column, c.column);
    }
}

// After the first refusal the rest of the text is still read: each byte
// it cannot hold is there, in order, whatever pieces it came in.
TEST(Pack, EveryRefusedByteIsListedInOrderInPiecesOfAnySize)
{
    const std::string input = "caf\xC3\xA9\tx\r\n\rb\f\n\x01\r\r\n\x7F\r";
    const std::vector<pack_refusal> want = {
        {0xC3, 1, 4}, {0xA9, 1, 5}, {0x09, 1, 6}, {0x0D, 2, 1}, {0x0C, 2, 3},
        {0x01, 3, 1}, {0x0D, 3, 2}, {0x7F, 4, 1}, {0x0D, 4, 2},
    };
    for (std::size_t piece = 1; piece <= input.size(); ++piece) {
        SCOPED_TRACE(piece);
        // The packer holds its 64 KiB output block as a member, so it is made on the heap rather
        // than the stack.
        auto p = std::make_unique<packer>(pack_settings{0, false}, [](void*, const unsigned char*, std::size_t) { return true; },
                                          nullptr);
        // The status of feed is left aside on purpose: after a refusal the packer must still be
        // fed, or the later bytes would not be counted.
        for (std::size_t at = 0; at < input.size(); at += piece)
            p->feed(reinterpret_cast<const unsigned char*>(input.data() + at), std::min(piece, input.size() - at));
        // The last byte is a carriage return, which is refused only once finish shows that nothing
        // follows it.
        EXPECT_EQ(p->finish(), pack_status::refused);
        const pack_report& r = p->report();
        ASSERT_EQ(r.refused_count, static_cast<std::int64_t>(want.size()));
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r.refused[i].byte, want[i].byte);
            EXPECT_EQ(r.refused[i].line, want[i].line);
            EXPECT_EQ(r.refused[i].column, want[i].column);
        }
    }
}

TEST(Pack, RefusedBytesPastTheKeptOnesAreCounted)
{
    std::string input;
    // The literal is split because \x80b would be read as one longer hex escape. Each line has two
    // refused bytes, in columns 2 and 4, which makes 200 in 100 lines.
    for (int line = 1; line <= 100; ++line) input += "a\x80" "b\x81\n";
    packed p = pack_with(input);
    EXPECT_EQ(p.status, pack_status::refused);
    EXPECT_EQ(p.report.refused_count, 200);
    ASSERT_EQ(p.report.refused_kept(), pack_report::refusal_limit);
    const pack_refusal& last = p.report.refused[pack_report::refusal_limit - 1];
    EXPECT_EQ(last.byte, 0x81);
    EXPECT_EQ(last.line, static_cast<std::int64_t>(pack_report::refusal_limit / 2));
    EXPECT_EQ(last.column, 4);
}

// -- streaming ----------------------------------------------------------

bool keep(void* context, const unsigned char* data, std::size_t size)
{
    // `context` is the std::string that the test handed to the packer; the blocks are joined in
    // the order they arrive.
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return true;
}

TEST(Pack, PiecesOfAnySizeGiveTheSameDocument)
{
    // Has CR LF pairs, a tab, a form feed and runs of spaces and line feeds, so that small pieces
    // cut through each kind of state the packer carries from one feed to the next.
    const std::string input = "One\r\n\r\nthe thing\tis  so\f\r\n" + repeat(' ', 45) + "ing \r\n\n\n";
    packed whole = pack_with(input, {8, true});
    ASSERT_EQ(whole.status, pack_status::ok);
    for (std::size_t piece = 1; piece <= input.size(); ++piece) {
        SCOPED_TRACE(piece);
        std::string doc;
        auto p = std::make_unique<packer>(pack_settings{8, true}, keep, &doc);
        pack_status status = pack_status::ok;
        for (std::size_t at = 0; at < input.size() && status == pack_status::ok; at += piece) {
            std::size_t size = std::min(piece, input.size() - at);
            status = p->feed(reinterpret_cast<const unsigned char*>(input.data() + at), size);
        }
        if (status == pack_status::ok) status = p->finish();
        EXPECT_EQ(status, pack_status::ok);
        EXPECT_EQ(doc, whole.doc);
    }
}

TEST(Pack, AFailedWriteEndsThePacking)
{
    auto refuse_to_write = [](void*, const unsigned char*, std::size_t) { return false; };
    auto p = std::make_unique<packer>(pack_settings{}, refuse_to_write, nullptr);
    // Far shorter than an output block, so nothing reaches the sink during feed, which returns ok;
    // the failure shows only when finish hands over the rest.
    std::string text = "some text\n";
    EXPECT_EQ(p->feed(reinterpret_cast<const unsigned char*>(text.data()), text.size()), pack_status::ok);
    EXPECT_EQ(p->finish(), pack_status::write_failed);
}

} // namespace
