#include "driver/listing.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/memory_platform.h"
#include "tests/models.h"

namespace {

TEST(Listing, StopsAtTheEndMarker)
{
    memory = {};
    memory.doc = std::string("a\xF9", 2) + std::string(1, '\0') + "never";
    EXPECT_EQ(list_in_memory({}), 0);
    EXPECT_EQ(memory.out, "ath");
}

// Escape is looked for between document bytes only: a code byte already
// read is written to the end of its entry. The same whether the document
// comes a byte at a time or in blocks (taken by the listing's fast path).
TEST(Listing, EscapeStopsBeforeTheNextByte)
{
    const std::string rule(60, '_');
    struct {
        long at;
        std::string out;
    } const cases[] = {
        {0, " "}, {1, " a"}, {2, " a" + rule}, {3, " a" + rule + "b"},
        {4, " a" + rule + "bc"}, {-1, " a" + rule + "bcd"},
    };
    for (std::size_t read_size : {std::size_t{1}, std::size_t{2}, std::size_t{4096}}) {
        for (const auto& c : cases) {
            memory = {};
            memory.doc = "a\x04" "bcd";
            memory.escape_at = c.at;
            memory.read_size = read_size;
            EXPECT_EQ(list_in_memory({"M=1"}), 0);
            EXPECT_EQ(memory.out, c.out) << c.at << ", read " << read_size;
        }
    }
}

TEST(Listing, MissingDocumentAfterTheMargin)
{
    memory = {};
    memory.doc_missing = true;
    EXPECT_EQ(list_in_memory({"M=2", "F=NOTES.D0C"}), 3);
    EXPECT_EQ(memory.out, "  \r\nCan't find NOTES.D0C");
}

// Onto a terminal what is listed goes out before each read of the
// document, which may wait; into a file it goes out in whole buffers.
// After each read the keyboard follows the foreground.
TEST(Listing, OntoATerminalWhatIsListedGoesOutBeforeEachRead)
{
    for (bool terminal : {false, true}) {
        memory = {};
        memory.doc = "abcde";
        memory.read_size = 2;
        memory.out_terminal = terminal;
        EXPECT_EQ(list_in_memory({}), 0);
        EXPECT_EQ(memory.out, "abcde");
        const std::vector<std::size_t> writes = terminal ? std::vector<std::size_t>{2, 2, 1} : std::vector<std::size_t>{5};
        EXPECT_EQ(memory.writes, writes);
        EXPECT_EQ(memory.foreground_checks, 4); // three blocks and the end
    }
}

// Whole listings against the model, with output buffers of every small
// size, so that the fast path meets the buffer's end everywhere; onto a
// terminal too, the clock moving on between reads so that line feeds
// write the buffer out here and there.
TEST(Listing, AsTheModelSaysWhateverTheBufferSize)
{
    std::mt19937 rng(66);
    std::uniform_int_distribution<int> any(1, 255);
    const std::vector<std::string> word_sets[] = {{}, {"M=3"}, {"P=2"}, {"M=1", "P=2"}};
    for (std::size_t out_size = 1; out_size <= 40; ++out_size) {
        std::string doc(3000, ' ');
        for (char& c : doc) c = static_cast<char>(any(rng));
        for (bool terminal : {false, true}) {
            for (const auto& words : word_sets) {
                memory = {};
                memory.doc = doc;
                memory.read_size = 256;
                memory.out_terminal = terminal;
                memory.ms_per_read = 11; // the first line feed after each read writes
                EXPECT_EQ(list_in_memory(words, out_size), 0);
                EXPECT_EQ(memory.out, model_list(words, false, doc).out)
                    << "buffer " << out_size << (terminal ? ", onto a terminal" : "");
            }
        }
    }
}

} // namespace
