/*
 * Checks the command-line scan at three levels: read_number on bare text, read_word on single
 * words, and scan_options on whole command lines. The last goes through the scan helper, which
 * builds an argv from strings it owns, runs the scan once in its constructor and keeps the result
 * beside the words, since the result points into them.
 */
#include "driver/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace {

TEST(ReadNumber, AsTheOptionsReadIt)
{
    // A line feed is not a skipped blank, so "\n5" gives 0, and a second sign ends the number, so
    // "+-1" does too. The row of twenty nines is 10^20 - 1; 65536 divides 10^20, which leaves -1,
    // and the negated number leaves 1.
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

// The words live as long as the test, as argv lives as long as the
// program.
struct scan {
    // The result's name pointers lead into words, so use it only while this object lives; a copy
    // would still point at the first object's strings.
    explicit scan(std::vector<std::string> w) : words(std::move(w))
    {
        // Inserted before any pointer is taken, because the insertion can move the strings. It
        // fills argv[0], which the scan skips.
        words.insert(words.begin(), "ruxdoc");
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        // The closing null that argv has by the C++ standard; the count passed below leaves it
        // out.
        argv.push_back(nullptr);
        read = scan_options(static_cast<int>(words.size()), argv.data());
    }
    std::vector<std::string> words;
    options read;
};

TEST(ScanOptions, MarginWordsSetTheMarginAndWriteItAtOnce)
{
    for (const char* word : {"M=8", "m:8", "Mx8", "L=8", "l 8"}) {
        scan s({word});
        EXPECT_EQ(s.read.state.left_margin, 8) << word;
        EXPECT_EQ(s.read.margin_spaces, 8) << word;
    }
}

TEST(ScanOptions, EveryMarginWordWritesItsOwnRun)
{
    // The spaces are 2 + 3, with none for -1, and the last margin word leaves 3 as the margin.
    scan s({"M=2", "P=3", "L=-1", "m=3"});
    EXPECT_EQ(s.read.margin_spaces, 5);
    EXPECT_EQ(s.read.state.left_margin, 3);
}

TEST(ScanOptions, PageSetsFirstLine)
{
    // The first line is 66 * (N - 1): P=-5 gives 66 * -6 = -396. P=1000 gives 65934, which shows
    // that only the page number is held to 16 bits, not the product.
    struct {
        const char* word;
        std::int64_t first_line;
    } const cases[] = {
        {"P=1", 0}, {"P=0", -66}, {"P=-5", -396}, {"p=2", 66}, {"P=497", 32736},
        {"P=500", 32934}, {"P=1000", 65934}, {"P=32767", 2162556}, {"P=-32768", -2162754},
        {"P", -66}, {"P=", -66},
    };
    for (const auto& c : cases) {
        scan s({c.word});
        EXPECT_EQ(s.read.state.first_line, c.first_line) << c.word;
        EXPECT_EQ(s.read.margin_spaces, 0) << c.word;
    }
}

TEST(ScanOptions, NameWords)
{
    // The temporary scan lives until the comparison is done, so the pointer into its words is
    // still good there.
    EXPECT_STREQ(scan({"F=A", "i=B.D0C"}).read.doc_name, "B.D0C");
    EXPECT_STREQ(scan({"f:"}).read.doc_name, "");
    EXPECT_STREQ(scan({"I"}).read.doc_name, "");
    std::string long_name(5000, 'n');
    EXPECT_EQ(scan({"F=" + long_name}).read.doc_name, long_name); // never cut
}

TEST(ScanOptions, OtherWordsAreIgnored)
{
    scan s({"X=1", "/M5", "5=3", "", "-f", "==", "\xCD=1"});
    EXPECT_EQ(s.read.state.left_margin, 0);
    // Without a page word the starting state keeps its own first_line of 1, whereas P=1 sets 0.
    EXPECT_EQ(s.read.state.first_line, 1);
    EXPECT_EQ(s.read.state.line_no, 1);
    EXPECT_STREQ(s.read.doc_name, "RUX.D0C");
    EXPECT_EQ(s.read.margin_spaces, 0);
}

// How each word is read: what the scan did with it, and whether its
// separator makes it read like a file's name (the program notes those).
TEST(ReadWord, KindLetterValueAndSeparator)
{
    // Only ASCII letters, digits and the dot count as odd separators, so the underscore in M_8 and
    // the byte 0xE9 do not. In M12 the 1 is taken as the separator, which leaves 2 as the value.
    struct {
        const char* word;
        word_is kind;
        char letter;
        const char* value;
        bool odd;
    } const cases[] = {
        {"", word_is::empty, 0, "", false},
        {"--help", word_is::help, 0, "", false},
        {"-h", word_is::help, 0, "", false},
        {"/?", word_is::help, 0, "", false},
        {"--version", word_is::version, 0, "", false},
        {"F=a", word_is::name, 'F', "a", false},
        {"i:a", word_is::name, 'I', "a", false},
        {"faq.d0c", word_is::name, 'F', "q.d0c", true},
        {"F", word_is::name, 'F', "", false},
        {"m 4", word_is::margin, 'M', "4", false},
        {"L-4", word_is::margin, 'L', "4", false},
        {"M12", word_is::margin, 'M', "2", true},
        {"Mx8", word_is::margin, 'M', "8", true},
        {"MX8", word_is::margin, 'M', "8", true},
        {"m.8", word_is::margin, 'M', "8", true},
        {"M_8", word_is::margin, 'M', "8", false},
        {"page.d0c", word_is::page, 'P', "ge.d0c", true},
        {"P=2", word_is::page, 'P', "2", false},
        {"P\xE9x", word_is::page, 'P', "x", false},
        {"notes.d0c", word_is::ignored, 0, "", false},
        {"-v", word_is::ignored, 0, "", false},
        {"--helpme", word_is::ignored, 0, "", false},
    };
    for (const auto& c : cases) {
        word_reading r = read_word(c.word);
        EXPECT_EQ(r.kind, c.kind) << c.word;
        EXPECT_EQ(r.letter, c.letter) << c.word;
        EXPECT_STREQ(r.value, c.value) << c.word;
        EXPECT_EQ(r.odd_separator, c.odd) << c.word;
    }
}

// The word that named the document, for a message about it.
TEST(ScanOptions, TheWordThatNamedTheDocument)
{
    // A null doc_word tells the default name from one given by a word.
    EXPECT_EQ(scan({"M=1"}).read.doc_word, nullptr);
    // The last name word wins even when its value is empty.
    scan s({"F=a", "x", "i:"});
    EXPECT_STREQ(s.read.doc_word, "i:");
    EXPECT_STREQ(s.read.doc_name, "");
}

} // namespace
