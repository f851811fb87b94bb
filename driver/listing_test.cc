#include "driver/listing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_memory.h"

namespace {

int list(std::vector<std::string> words)
{
    words.insert(words.begin(), "ruxdoc");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return run_listing(static_cast<int>(words.size()), argv.data());
}

class Listing : public ::testing::Test {
protected:
    void SetUp() override { memory_reset(); }
};

TEST_F(Listing, StopsAtTheEndMarker)
{
    memory_doc = std::string("a\xF9", 2) + std::string(1, '\0') + "never";
    EXPECT_EQ(list({}), 0);
    EXPECT_EQ(memory_out, "ath");
}

// Escape is looked for between document bytes only: a code byte already
// read is written to the end of its entry. The same whether the document
// comes a byte at a time or in blocks (taken by the listing's fast path).
TEST_F(Listing, EscapeStopsBeforeTheNextByte)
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
            memory_reset();
            memory_doc = "a\x04" "bcd";
            memory_escape_at = c.at;
            memory_read_size = read_size;
            EXPECT_EQ(list({"M=1"}), 0);
            EXPECT_EQ(memory_out, c.out) << c.at << ", read " << read_size;
        }
    }
}

TEST_F(Listing, MissingDocumentAfterTheMargin)
{
    memory_doc_missing = true;
    EXPECT_EQ(list({"M=2", "F=NOTES.D0C"}), 3);
    EXPECT_EQ(memory_out, "  \r\nCan't find NOTES.D0C");
}

} // namespace
