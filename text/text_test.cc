/*
 * Checks the string comparisons, the UTF-8 decoder, the shown form of names and the LF to CR LF
 * copy, mostly by tables whose rows give an input and the exact result wanted. The tests of shown
 * names gather the pieces put_shown hands out into one string and compare the whole. Those rows
 * expect a build without RUXDOC_NAMES_CP437, since with it put_shown escapes no byte from 80 to
 * FF, whatever set it is given. One test writes the module's charset setting, which outlives the
 * test; the table tests of names pass their set themselves and do not depend on it.
 */
#include "text/text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The pointer is into the string's own storage, so it holds only while `s` lives unchanged. The
// length goes separately, as a row may hold a NUL.
const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(Text, SameText)
{
    struct row {
        const char* a;
        const char* b;
        bool same;
    };
    // Where one text is the start of the other, both orders are tried: the loop in same_text stops
    // at the NUL of whichever is shorter, and the last comparison, 'p' against NUL for "--help"
    // and "--hel", must tell them apart.
    const row rows[] = {
        {"", "", true},         {"-", "-", true},          {"--help", "--help", true}, {"-", "", false},
        {"", "-", false},       {"--help", "--hel", false}, {"--hel", "--help", false}, {"-h", "-H", false},
        {"scalar", "sse2", false},
    };
    for (const row& r : rows) EXPECT_EQ(same_text(r.a, r.b), r.same) << '"' << r.a << "\" \"" << r.b << '"';
    // Evaluated by the compiler, so same_text must stay usable in constant expressions or the test
    // does not build.
    static_assert(same_text("avx2", "avx2") && !same_text("avx2", "avx"));
}

TEST(Text, NamesStandardInput)
{
    EXPECT_TRUE(names_standard_input("-"));
    // The empty name must fail on its first byte, as there is no second one to read.
    for (const char* name : {"", "--", "-x", "./-", "x-"}) EXPECT_FALSE(names_standard_input(name)) << name;
}

TEST(Text, Utf8Decode)
{
    using f = utf8_form;
    struct row {
        const char* what;
        std::string in;
        utf8_form form;
        std::size_t length;
        std::uint32_t code; // when whole
        bool surrogates = false;
    };
    // Rows stand in pairs on both sides of a limit: ED 9F BF is U+D7FF and whole, ED A0 80 is bad
    // at length 1 unless surrogates are let through, when 0D, 20 and 00 join to D800. E2 82 is cut
    // when the size ends there, but bad at length 2 when an x follows. The NUL is built by count
    // because a literal "\0" would make an empty string, and the decoder needs one byte or more.
    const row rows[] = {
        {"NUL", std::string(1, '\0'), f::whole, 1, 0},
        {"ASCII", "A", f::whole, 1, 'A'},
        {"DEL", "\x7f", f::whole, 1, 0x7F},
        {"U+0080, the least of two bytes", "\xc2\x80", f::whole, 2, 0x80},
        {"U+009F, the last C1 control", "\xc2\x9f", f::whole, 2, 0x9F},
        {"U+00A0", "\xc2\xa0", f::whole, 2, 0xA0},
        {"U+07FF", "\xdf\xbf", f::whole, 2, 0x7FF},
        {"U+0800", "\xe0\xa0\x80", f::whole, 3, 0x800},
        {"U+201B, its last byte 9B", "\xe2\x80\x9b", f::whole, 3, 0x201B},
        {"U+D7FF", "\xed\x9f\xbf", f::whole, 3, 0xD7FF},
        {"U+E000", "\xee\x80\x80", f::whole, 3, 0xE000},
        {"U+FFFD", "\xef\xbf\xbd", f::whole, 3, 0xFFFD},
        {"U+10000", "\xf0\x90\x80\x80", f::whole, 4, 0x10000},
        {"U+1F600", "\xf0\x9f\x98\x80", f::whole, 4, 0x1F600},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", f::whole, 4, 0x10FFFF},
        {"a character and more", "\xc3\xa9x", f::whole, 2, 0xE9},
        {"a lone 80", "\x80", f::bad, 1, 0},
        {"a lone 9F", "\x9f", f::bad, 1, 0},
        {"a lone BF", "\xbf", f::bad, 1, 0},
        {"C0, only overlong", "\xc0\x80", f::bad, 1, 0},
        {"C1, only overlong", "\xc1\x9b", f::bad, 1, 0},
        {"overlong of three", "\xe0\x9f\xbf", f::bad, 1, 0},
        {"overlong of four", "\xf0\x8f\xbf\xbf", f::bad, 1, 0},
        {"past U+10FFFF", "\xf4\x90\x80\x80", f::bad, 1, 0},
        {"F5, never a lead", "\xf5\x80\x80\x80", f::bad, 1, 0},
        {"FF", "\xff", f::bad, 1, 0},
        {"a surrogate", "\xed\xa0\x80", f::bad, 1, 0},
        {"a surrogate, WTF-8", "\xed\xa0\x80", f::whole, 3, 0xD800, true},
        {"the last surrogate, WTF-8", "\xed\xbf\xbf", f::whole, 3, 0xDFFF, true},
        {"a lead and ASCII", "\xc3x", f::bad, 1, 0},
        {"two of three, then ASCII", "\xe2\x82x", f::bad, 2, 0},
        {"three of four, then a lead", "\xf0\x9f\x98\xc3", f::bad, 3, 0},
        {"a lead cut", "\xc3", f::cut, 1, 0},
        {"two of three cut", "\xe2\x82", f::cut, 2, 0},
        {"three of four cut", "\xf0\x9f\x98", f::cut, 3, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const utf8_char c = utf8_decode(bytes(r.in), r.in.size(), r.surrogates);
        EXPECT_EQ(c.form, r.form);
        EXPECT_EQ(c.length, r.length);
        // The code means something only for a whole character, so the 0 in the other rows is a
        // filler that is not compared.
        if (r.form == f::whole) {
            EXPECT_EQ(c.code, r.code);
        }
    }
}

// Pieces are not ended by NUL and may be empty, so the size alone says how much to append.
void to_string(void* context, const char* data, std::size_t size)
{
    static_cast<std::string*>(context)->append(data, size);
}

// The name passes as a C string, so a NUL inside it would end it early; no row holds one.
std::string shown(const std::string& name, const charset& set)
{
    std::string out;
    put_shown(name.c_str(), set, to_string, &out);
    return out;
}

// Which bytes of a name are escaped, by the character set it is shown
// in: in every set the C0 controls and DEL; in UTF-8 its C1 controls
// (U+0080 to U+009F) and every byte 80 to FF of no character; in a set
// of 8-bit characters (the C locale, Latin-1) the bytes 80 to 9F
// wherever they stand, which a terminal of such a set obeys (9B is CSI,
// 9D OSC); in code page 437 none of 80 to FF, its letters.
TEST(Text, ShownName)
{
    struct row {
        const char* what;
        std::string raw;
        std::string utf8;
        std::string eight_bit;
        std::string cp437;
    };
    // For C2 9B, UTF-8 sees one C1 control and escapes both bytes, while the 8-bit set keeps C2,
    // which is past A0, and escapes 9B alone: 155 is 2*64 + 3*8 + 3, hence \233. A cut E2 82 at
    // the end of the name stops at the NUL, which is no continuation byte. Literals are split, as
    // in "\x9b" "2J", because a hex escape would otherwise swallow the digit after it.
    const row rows[] = {
        {"plain", "notes.d0c", "notes.d0c", "notes.d0c", "notes.d0c"},
        {"empty", "", "", "", ""},
        {"ESC", "x\x1b[2J", "x\\033[2J", "x\\033[2J", "x\\033[2J"},
        {"1F, the last C0", "\x1f", "\\037", "\\037", "\\037"},
        {"space, no control", " ", " ", " ", " "},
        {"DEL", "x\x7fy", "x\\177y", "x\\177y", "x\\177y"},
        {"7E, no control", "~", "~", "~", "~"},
        {"U+009B, CSI in UTF-8", "x\xc2\x9b" "2J", "x\\302\\233" "2J", "x\xc2\\233" "2J", "x\xc2\x9b" "2J"},
        {"U+0080", "\xc2\x80", "\\302\\200", "\xc2\\200", "\xc2\x80"},
        {"U+009F, the last C1", "\xc2\x9fy", "\\302\\237y", "\xc2\\237y", "\xc2\x9fy"},
        {"U+00A0, the first after C1", "\xc2\xa0y", "\xc2\xa0y", "\xc2\xa0y", "\xc2\xa0y"},
        {"a lone 80", "\x80", "\\200", "\\200", "\x80"},
        {"a lone 9B, CSI", "x\x9b" "2J", "x\\233" "2J", "x\\233" "2J", "x\x9b" "2J"},
        {"a lone 9D, OSC", "\x9d" "0;t\x07", "\\235" "0;t\\007", "\\235" "0;t\\007", "\x9d" "0;t\\007"},
        {"a lone 9F, the last C1 byte", "x\x9fy", "x\\237y", "x\\237y", "x\x9fy"},
        {"a lone A0, the first after", "x\xa0y", "x\\240y", "x\xa0y", "x\xa0y"},
        {"U+201B, E2 80 9B", "\xe2\x80\x9b", "\xe2\x80\x9b", "\xe2\\200\\233", "\xe2\x80\x9b"},
        {"U+0100, C4 80", "\xc4\x80", "\xc4\x80", "\xc4\\200", "\xc4\x80"},
        {"the euro sign, E2 82 AC", "\xe2\x82\xac", "\xe2\x82\xac", "\xe2\\202\xac", "\xe2\x82\xac"},
        {"U+1F600, F0 9F 98 80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0\\237\\230\\200", "\xf0\x9f\x98\x80"},
        {"a cut sequence", "\xe2\x82x", "\\342\\202x", "\xe2\\202x", "\xe2\x82x"},
        {"cut by the end", "x\xe2\x82", "x\\342\\202", "x\xe2\\202", "x\xe2\x82"},
        {"an overlong ESC, C1 9B", "\xc1\x9b", "\\301\\233", "\xc1\\233", "\xc1\x9b"},
        {"a surrogate, ED A0 80", "\xed\xa0\x80", "\\355\\240\\200", "\xed\xa0\\200", "\xed\xa0\x80"},
        {"Latin-1 letters E9 and FF", "caf\xe9 \xff", "caf\\351 \\377", "caf\xe9 \xff", "caf\xe9 \xff"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(shown(r.raw, utf8_charset), r.utf8);
        EXPECT_EQ(shown(r.raw, eight_bit_charset), r.eight_bit);
        EXPECT_EQ(shown(r.raw, cp437_charset), r.cp437);
    }
}

TEST(Text, NamesAreShownInTheCharsetTold)
{
    // Compares addresses, not contents, and holds only if nothing in the process has called
    // show_names_in before.
    EXPECT_EQ(&names_charset(), &eight_bit_charset) << "until told";
    // The default set comes last, so the setting is left as it was found and the test can run
    // again in the same process.
    for (const charset* set : {&utf8_charset, &cp437_charset, &eight_bit_charset}) {
        show_names_in(*set);
        std::string out;
        put_shown("\xc2\x9b", to_string, &out);
        EXPECT_EQ(out, shown("\xc2\x9b", *set));
    }
}

TEST(Text, LfToCrLf)
{
    struct row {
        const char* what;
        std::string in;
        std::size_t room;
        std::string out;   // what fits
        std::size_t taken; // of the input
    };
    // An LF goes out whole or not at all: with room 4, "abc" leaves one byte, 3 + 2 is past 4, and
    // the copy stops with 3 taken, leaving no lone CR. In "ab" and LF, 2 + 2 just fits. A room
    // below 2 could never take an LF, so a caller looping over its data would not advance.
    const row rows[] = {
        {"nothing", "", 8, "", 0},
        {"no LF", "abc", 8, "abc", 3},
        {"one LF", "a\nb", 8, "a\r\nb", 3},
        {"LFs only", "\n\n", 8, "\r\n\r\n", 2},
        {"CR LF stays, with a CR more", "a\r\n", 8, "a\r\r\n", 3},
        {"the room full", "abcdef", 4, "abcd", 4},
        {"an LF that would not fit whole", "abc\n", 4, "abc", 3},
        {"an LF at the end of the room", "ab\nc", 4, "ab\r\n", 3},
        {"the least room", "\nx", 2, "\r\n", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string out(r.room, '?');
        // More than any row's room, so a call that failed to set it, even for empty input, would
        // show in the comparison of the output.
        std::size_t made = 99;
        const std::size_t taken =
            lf_to_crlf(bytes(r.in), r.in.size(), reinterpret_cast<unsigned char*>(out.data()), r.room, made);
        EXPECT_EQ(taken, r.taken);
        EXPECT_EQ(out.substr(0, made), r.out);
    }
}

} // namespace
