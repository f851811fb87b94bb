#include "expand/paged_output.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/platform_memory.h"

namespace {

class PagedOutput : public ::testing::Test {
protected:
    void SetUp() override { memory_reset(); }

    // Feeds document bytes to the writer as the listing loop does.
    std::string feed(const std::string& doc)
    {
        for (char c : doc) {
            auto b = static_cast<unsigned char>(c);
            if (classify(b) == byte_class::literal) put_literal(b);
            else put_expansion(b);
        }
        out_flush();
        return memory_out;
    }
};

TEST_F(PagedOutput, MarginAfterEveryWrittenLineFeed)
{
    left_margin = 3;
    put_margin(); // as the margin option does
    EXPECT_EQ(feed("ab\x0A" "cd"), "   ab\n   cd");
}

TEST_F(PagedOutput, WithheldLinesKeepTheLastLineFeed)
{
    first_line = 3;
    EXPECT_EQ(feed("a\x0A" "b\x0A" "c"), "\nc");
}

TEST_F(PagedOutput, EachLineFeedOfAnEntryIsTestedByItself)
{
    left_margin = 1;
    line_no = 60;
    first_line = 66;
    EXPECT_EQ(feed("\x07"), "\n \n \n ");
    EXPECT_EQ(line_no, 68);
    memory_out.clear();
    EXPECT_EQ(feed("\x07"), "\n \n \n \n \n \n \n \n ");
    EXPECT_EQ(line_no, 76);
}

TEST_F(PagedOutput, NothingReachesTheOutputBeforeFirstLine)
{
    left_margin = 4;
    first_line = 100;
    EXPECT_EQ(feed("abc\x07\x08\x0A\xF9 x"), "");
    EXPECT_EQ(line_no, 12);
}

TEST_F(PagedOutput, NegativeMarginWritesNoSpaces)
{
    left_margin = -3;
    put_margin();
    EXPECT_EQ(feed("a\x0A" "b\x08"), "a\nb\n\n");
}

TEST_F(PagedOutput, LiteralsNeverCountLines)
{
    EXPECT_EQ(feed("\x0D\x1A\x7F\x80\xFF" "abc"), "ifexplPC  abc");
    EXPECT_EQ(line_no, 1);
}

} // namespace
