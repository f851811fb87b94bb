#include "driver/listing.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/memory_platform.h"
#include "tests/models.h"

namespace {

// A document of `size` bytes drawn from `rng`, none of them the end
// marker.
std::string random_document(std::mt19937& rng, std::size_t size)
{
    std::uniform_int_distribution<int> any(1, 255);
    std::string doc(size, ' ');
    for (char& c : doc) c = static_cast<char>(any(rng));
    return doc;
}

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

// Onto a terminal a listing that Escape cut in the middle of a line ends
// that line, whatever the output buffer held when the key came (the
// line's last byte written out already or still in the buffer); a line
// already ended, or nothing written, gets nothing. Into a file nothing is
// added.
TEST(Listing, EscapeEndsTheCutLineOnATerminal)
{
    const std::string doc = "ab\x0A" "cd\x07" "e";
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"M=2"}, {"P=2"}}) {
        for (std::size_t out_size = 1; out_size <= 8; ++out_size) {
            for (long at = 0; at <= static_cast<long>(doc.size()); ++at) {
                for (bool terminal : {false, true}) {
                    memory = {};
                    memory.doc = doc;
                    memory.escape_at = at;
                    memory.out_terminal = terminal;
                    memory.ms_per_read = 11;
                    EXPECT_EQ(list_in_memory(words, out_size), 0);
                    std::string want = model_list(words, false, doc.substr(0, static_cast<std::size_t>(at))).out;
                    if (terminal && !want.empty() && want.back() != '\n')
                        want += '\n';
                    EXPECT_EQ(memory.out, want) << "Escape at " << at << ", buffer " << out_size
                                                << (terminal ? ", onto a terminal" : "");
                }
            }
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

// Onto a terminal the listing's writer reads the system's clock: a line
// feed writes what is gathered once the gap has passed since the last
// write (the read moved the clock on 11 ms), and not again before the
// next read. Into a file only the end writes.
TEST(Listing, OntoATerminalALineFeedWritesOnceTheGapHasPassed)
{
    for (bool terminal : {false, true}) {
        memory = {};
        memory.doc = "ab\x0A" "cd\x0A" "ef";
        memory.read_size = 4096;
        memory.ms_per_read = 11;
        memory.out_terminal = terminal;
        EXPECT_EQ(list_in_memory({}), 0);
        EXPECT_EQ(memory.out, "ab\ncd\nef");
        const std::vector<std::size_t> writes = terminal ? std::vector<std::size_t>{3, 5} : std::vector<std::size_t>{8};
        EXPECT_EQ(memory.writes, writes) << (terminal ? "onto a terminal" : "into a file");
    }
}

// Whole listings against the model, with output buffers of every small
// size, so that the fast path meets the buffer's end everywhere; onto a
// terminal too, the clock moving on between reads so that line feeds
// write the buffer out here and there.
TEST(Listing, AsTheModelSaysWhateverTheBufferSize)
{
    std::mt19937 rng(66);
    const std::vector<std::string> word_sets[] = {{}, {"M=3"}, {"P=2"}, {"M=1", "P=2"}};
    for (std::size_t out_size = 1; out_size <= 40; ++out_size) {
        const std::string doc = random_document(rng, 3000);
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

// Lanes: two threads taking the document's blocks in turn write what the
// one loop writes, whatever the sizes of their blocks and buffers, with
// margins and pages, and wherever an end marker falls: in the first
// block (no lanes), in a block of either lane, or at a block's edge.
TEST(Listing, InLanesAsTheModelSays)
{
    std::mt19937 rng(67);
    const std::vector<std::string> word_sets[] = {{}, {"M=3"}, {"P=2"}, {"M=1", "P=2"}};
    const std::size_t lane_blocks[] = {1, 2, 5, 16, 64, 300};
    const std::size_t lane_outs[] = {1, 9, 64, 1000};
    const long markers[] = {-1, 3, 16, 17, 40, 47, 48, 700, 1999};
    for (int lanes : {2, 3})
    for (std::size_t lane_in : lane_blocks)
        for (std::size_t lane_out : lane_outs)
            for (long marker : markers) {
                std::string doc = random_document(rng, 2000);
                if (marker >= 0) doc[static_cast<std::size_t>(marker)] = '\0';
                for (const auto& words : word_sets) {
                    memory = {};
                    memory.doc = doc;
                    memory.read_size = 16;
                    memory.lanes_on = true;
                    memory.lane_count = lanes;
                    EXPECT_EQ(list_in_memory(words, 50, 16, lane_in, lane_out), 0);
                    EXPECT_EQ(memory.out, model_list(words, false, doc).out)
                        << lanes << " lanes, blocks " << lane_in << ", lane buffers " << lane_out
                        << ", end marker at " << marker;
                    // From the second block on, once lines are written;
                    // and the listing goes on exactly where they stopped
                    // (past the end it would miss what a growing file
                    // gains).
                    const bool early_end = marker >= 0 && marker < 16;
                    if (words.empty() && !early_end) {
                        EXPECT_EQ(memory.lane_runs, 1);
                        EXPECT_EQ(memory.lanes_ran, lanes);
                    }
                    if (memory.lane_runs == 1) {
                        EXPECT_EQ(memory.last_seek, marker >= 0 ? static_cast<std::size_t>(marker) : doc.size());
                    }
                }
            }
}

// A key while the lanes list: both stop at their next look, the first
// stop counts, and the listing goes on from there the ordinary way. After
// Escape the output is the listing of the document up to that place;
// after any other key the whole document, the lanes taking over again.
TEST(Listing, AKeyStopsTheLanesExactly)
{
    std::mt19937 rng(68);
    for (int lanes : {2, 3})
    for (std::size_t lane_in : {std::size_t{3}, std::size_t{64}})
        for (long key_at : {20L, 100L, 1000L, 2900L})
            for (bool escape : {true, false})
                for (int round = 0; round < 20; ++round) {
                    const std::string doc = random_document(rng, 3000);
                    memory = {};
                    memory.doc = doc;
                    memory.read_size = 16;
                    memory.lanes_on = true;
                    memory.lane_count = lanes;
                    memory.lanes_key_at = key_at;
                    memory.lanes_key_is_escape = escape;
                    EXPECT_EQ(list_in_memory({"M=1"}, 50, 16, lane_in, 200), 0);
                    SCOPED_TRACE(std::to_string(lanes) + " lanes, blocks " + std::to_string(lane_in) + ", key at " + std::to_string(key_at) +
                                 (escape ? ", Escape" : ", another key"));
                    if (escape) {
                        EXPECT_LE(memory.last_seek, static_cast<std::size_t>(key_at));
                        EXPECT_EQ(memory.out, model_list({"M=1"}, false, doc.substr(0, memory.last_seek)).out);
                        EXPECT_EQ(memory.lane_runs, 1);
                    } else {
                        EXPECT_EQ(memory.out, model_list({"M=1"}, false, doc).out);
                        EXPECT_EQ(memory.lane_runs, 2);
                    }
                }
}

// Keys that keep coming, one at every read of the lanes: each stops them
// at once, and the ordinary way reads a block before they start again,
// so the listing moves on to the end (the memory system stops a listing
// that stands still).
TEST(Listing, KeysThatKeepComingDoNotHoldTheLanes)
{
    std::mt19937 rng(69);
    const std::string doc = random_document(rng, 3000);
    memory = {};
    memory.doc = doc;
    memory.read_size = 16;
    memory.lanes_on = true;
    memory.lanes_keys_always = true;
    memory.lanes_key_is_escape = false;
    EXPECT_EQ(list_in_memory({}, 50, 16, 64, 200), 0);
    EXPECT_EQ(memory.out, model_list({}, false, doc).out);
    EXPECT_GT(memory.lane_runs, 10);
}

} // namespace
