#include "text/key_reader.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A read of the terminal, or the wait the reader asked for passing with
// nothing more.
const std::string pause = "(the wait passes)";

// Every kind of key, as the terminal's bytes come in reads: after each
// read, nothing more is queued, and the reader says what the keys are
// ('o' others, 'w' wait for more, 'e' the Escape key), as the keyboard
// layer asks it; and how many keys it has read whole.
TEST(KeyReader, TellsTheEscapeKeyFromEveryOther)
{
    struct {
        const char* name;
        std::vector<std::string> reads;
        std::string says; // after each read
        unsigned long keys;
    } const cases[] = {
        {"a letter", {"a"}, "o", 1},
        {"the Escape key", {"\x1b", pause}, "we", 1},
        {"the Escape key after letters", {"abc\x1b", pause}, "we", 4},
        {"a cursor key", {"\x1b[A"}, "o", 1},
        {"a cursor key cut after its ESC", {"\x1b", "[A"}, "wo", 1},
        {"a cursor key cut after its CSI", {"\x1b[", "A"}, "oo", 1},
        {"a function key with parameters", {"\x1b[15~"}, "o", 1},
        {"a cursor key with Ctrl, cut in its parameters", {"\x1b[1;5", "A"}, "oo", 1},
        {"an intermediate byte", {"\x1b[ q"}, "o", 1},
        {"F1 (SS3)", {"\x1bOP"}, "o", 1},
        {"a keypad key (SS3) cut after its ESC", {"\x1b", "OM"}, "wo", 1},
        {"SS3 with a parameter", {"\x1bO5P"}, "o", 1},
        {"Alt with a letter", {"\x1bx"}, "o", 1},
        {"Alt with Return", {"\x1b\r"}, "o", 1},
        {"Return and the space bar", {"\r "}, "o", 2},
        {"Alt with a letter cut", {"\x1b", "x"}, "wo", 1},
        {"Alt with the Escape key: ESC ESC", {"\x1b\x1b", pause}, "we", 1},
        {"Alt with a cursor key", {"\x1b\x1b[A"}, "o", 1},
        {"Alt with a cursor key, each byte a read", {"\x1b", "\x1b", "[", "A"}, "wwoo", 1},
        {"a control byte ends a sequence and is a key of its own", {"\x1b[\x01"}, "o", 2},
        {"an ESC within a sequence begins another", {"\x1b[1\x1b", pause}, "we", 2},
        {"SS3 ended by a control byte", {"\x1bO\x01"}, "o", 2},
        {"a sequence not yet ended is no Escape", {"\x1b["}, "o", 0},
        {"the key after it ends it", {"\x1b[", "B", "\x1b", pause}, "oowe", 2},
        {"keys after the Escape key are another call's", {"\x1b", pause, "a", "\x1b[A"}, "weoo", 3},
        {"many keys in one read", {"a\x1b[Ab\x1bOPc\x1b" "d\x7f"}, "o", 7},
        {"bytes past ASCII", {"\xc3\xa9\x9b"}, "o", 3},
        {"a byte past ASCII ends a sequence", {"\x1b[\xc3", "A"}, "oo", 3},
        {"the byte 0x9B is no CSI", {"\x9b" "A\x1b", pause}, "we", 3},
        {"line feed and DEL", {"\n\x7f"}, "o", 2},
    };
    for (const auto& c : cases) {
        key_reader reader;
        std::string says;
        for (const std::string& read : c.reads) {
            keys_read r;
            if (read == pause) {
                r = reader.at_end(true);
            } else {
                reader.take(reinterpret_cast<const unsigned char*>(read.data()), read.size());
                r = reader.at_end(false);
            }
            says += r == keys_read::others ? 'o' : r == keys_read::wait ? 'w' : 'e';
        }
        EXPECT_EQ(says, c.says) << c.name;
        EXPECT_EQ(reader.keys(), c.keys) << c.name;
    }
}

// What the reader says of a run of keys is the same however the reads cut
// it, the bytes after each cut coming while it waits (as they do when a
// read of 64 bytes cuts a key, or the terminal sends its rest a moment
// later): for every run below and every place to cut it, in two reads or
// a byte a read.
TEST(KeyReader, TheSameHoweverTheReadsCutTheKeys)
{
    std::string up22;
    for (int i = 0; i < 22; ++i) up22 += "\x1b[A";
    const std::string runs[] = {
        "x\x1b[A\x1bx\x1b",      // keys, then Escape
        "\x1b[1;5A\x1bOP\x1b[15~", // keys of parameters
        "\x1b\x1b[A\x1b\x1b",      // Alt with a cursor key, Alt with Escape
        up22 + "\x1b",            // Escape after a 64-byte read's worth
        "\x1bO5P\x1b[\x01a",       // SS3 with a parameter, a CSI cut by a control
    };
    // The verdict at the end of the keys, and how many there were.
    auto read_all = [](const std::vector<std::string>& reads) {
        key_reader reader;
        for (const std::string& read : reads)
            reader.take(reinterpret_cast<const unsigned char*>(read.data()), read.size());
        keys_read r = reader.at_end(false);
        if (r == keys_read::wait) r = reader.at_end(true);
        return std::make_pair(r, reader.keys());
    };
    for (const std::string& run : runs) {
        const auto whole = read_all({run});
        std::vector<std::string> bytes;
        for (char c : run) bytes.emplace_back(1, c);
        EXPECT_EQ(read_all(bytes), whole) << "a byte a read: " << run.size() << " bytes";
        for (std::size_t cut = 1; cut < run.size(); ++cut)
            EXPECT_EQ(read_all({run.substr(0, cut), run.substr(cut)}), whole) << "cut at " << cut;
    }
}

// reset() forgets an ESC read before: it begins no sequence, and is no
// Escape key.
TEST(KeyReader, ResetForgetsAnEscapeRead)
{
    key_reader reader;
    const unsigned char esc = 27;
    reader.take(&esc, 1);
    reader.reset();
    EXPECT_EQ(reader.at_end(false), keys_read::others);
}

} // namespace
