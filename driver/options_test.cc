#include "driver/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/listing.h"
#include "expand/paged_output.h"
#include "platform/platform_memory.h"

namespace {

TEST(ReadNumber, AsTheOptionsReadIt)
{
    struct {
        const char* text;
        int value;
    } const cases[] = {
        {"8", 8}, {"+4", 4}, {"-3", -3}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"-", 0},
        {" \t 7", 7}, {"\n5", 0}, {"4 2", 4}, {"+-1", 0}, {"007", 7},
        {"32767", 32767}, {"32768", -32768}, {"-32768", -32768}, {"65535", -1},
        {"65536", 0}, {"65602", 66}, {"99999999999999999999", -1}, {"-99999999999999999999", 1},
        {"123456789012345678901234567890", 2770},
    };
    for (const auto& c : cases) EXPECT_EQ(read_number(c.text), c.value) << '"' << c.text << '"';
}

class ScanOptions : public ::testing::Test {
protected:
    void SetUp() override { memory_reset(); }

    // The words live as long as the test, as argv lives as long as the
    // program.
    void scan(std::vector<std::string> words)
    {
        words.insert(words.begin(), "ruxdoc");
        std::vector<std::string>& kept = words_.emplace_back(std::move(words));
        std::vector<char*> argv;
        for (std::string& w : kept) argv.push_back(w.data());
        argv.push_back(nullptr);
        scan_options(static_cast<int>(kept.size()), argv.data());
        out_flush();
    }

    std::vector<std::vector<std::string>> words_;
};

TEST_F(ScanOptions, MarginWordsSetTheMarginAndWriteItAtOnce)
{
    for (const char* word : {"M=8", "m:8", "Mx8", "L=8", "l 8"}) {
        memory_reset();
        scan({word});
        EXPECT_EQ(left_margin, 8) << word;
        EXPECT_EQ(memory_out, std::string(8, ' ')) << word;
    }
}

TEST_F(ScanOptions, EveryMarginWordWritesItsOwnRun)
{
    scan({"M=2", "P=3", "L=-1", "m=3"});
    EXPECT_EQ(memory_out, "     ");
    EXPECT_EQ(left_margin, 3);
}

TEST_F(ScanOptions, PageSetsFirstLine)
{
    struct {
        const char* word;
        std::int64_t first_line;
    } const cases[] = {
        {"P=1", 0}, {"P=0", -66}, {"P=-5", -396}, {"p=2", 66}, {"P=497", 32736},
        {"P=500", 32934}, {"P=1000", 65934}, {"P=32767", 2162556}, {"P=-32768", -2162754},
        {"P", -66}, {"P=", -66},
    };
    for (const auto& c : cases) {
        memory_reset();
        scan({c.word});
        EXPECT_EQ(first_line, c.first_line) << c.word;
        EXPECT_EQ(memory_out, "") << c.word;
    }
}

TEST_F(ScanOptions, NameWords)
{
    scan({"F=A", "i=B.D0C"});
    EXPECT_STREQ(doc_name, "B.D0C");
    scan({"f:"});
    EXPECT_STREQ(doc_name, "");
    scan({"I"});
    EXPECT_STREQ(doc_name, "");
    EXPECT_EQ(doc_name_overlong, nullptr);
}

TEST_F(ScanOptions, AnOverlongNameIsKeptWholeNotCut)
{
    std::string word = "F=" + std::string(doc_name_size, 'n');
    scan({word});
    ASSERT_NE(doc_name_overlong, nullptr);
    EXPECT_EQ(std::string(doc_name_overlong), std::string(doc_name_size, 'n'));
    EXPECT_STREQ(doc_name, "RUX.D0C");
    scan({"F=short"}); // a later name replaces it
    EXPECT_EQ(doc_name_overlong, nullptr);
    EXPECT_STREQ(doc_name, "short");
}

TEST_F(ScanOptions, OtherWordsAreIgnored)
{
    scan({"X=1", "/M5", "5=3", "", "-f", "==", "\xCD=1"});
    EXPECT_EQ(left_margin, 0);
    EXPECT_EQ(first_line, 1);
    EXPECT_STREQ(doc_name, "RUX.D0C");
    EXPECT_EQ(memory_out, "");
}

} // namespace
