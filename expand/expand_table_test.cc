/*
 * Checks the document code from both sides: how bytes are classed and mapped to entries, and what
 * the entries hold. The mapping is tested over all the non-zero bytes, the texts by samples, and
 * the table's shape over every entry.
 */
#include "expand/expand_table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string text_of(expansion_text e)
{
    return {e.data(), e.size()};
}

TEST(ExpandTable, ByteClasses)
{
    EXPECT_EQ(classify(0x00), byte_class::end_marker);
    for (int b : {0x20, 0x41, 0x7E}) EXPECT_EQ(classify(static_cast<unsigned char>(b)), byte_class::literal) << b;
    // ASCII control characters have no special standing here: 0x0D selects "if", and 0x0A gives a
    // line feed only because entry 10 holds one.
    for (int b : {0x01, 0x0A, 0x0D, 0x1A, 0x1F, 0x7F, 0x80, 0xFF})
        EXPECT_EQ(classify(static_cast<unsigned char>(b)), byte_class::code) << b;
}

TEST(ExpandTable, CodeBytesMapOneToOneOntoEntries)
{
    std::set<int> seen;
    for (int b = 1; b < 256; ++b) {
        auto code = static_cast<unsigned char>(b);
        if (classify(code) != byte_class::code) continue;
        int index = expansion_index(code);
        EXPECT_GE(index, 1);
        EXPECT_LT(index, expansion_count);
        // Crosses the gap left by the literals: 0x1F is entry 31, and 0x7F is 0x7F - 0x5F = 32.
        EXPECT_EQ(code_byte(index), code);
        seen.insert(index);
    }
    // 255 non-zero bytes less 95 literals leave 160 codes; as many distinct indexes in 1-160 mean
    // that no entry is missed or shared.
    EXPECT_EQ(seen.size(), 160u);
}

// Spot checks across the table, the awkward entries among them.
TEST(ExpandTable, Expansions)
{
    struct {
        unsigned char code;
        std::string text;
    } const cases[] = {
        {0x01, std::string(40, ' ')}, {0x02, std::string(10, ' ')}, {0x03, std::string(5, ' ')},
        {0x04, std::string(60, '_')}, {0x05, std::string(12, '-')}, {0x06, std::string(7, '.')},
        {0x07, std::string(8, '\n')}, {0x08, "\n\n"},  {0x09, " the "}, {0x0A, "\n"},
        {0x0B, "ing "},  {0x0C, "+ "},  {0x0D, "if"},  {0x1A, "ex"},  {0x1F, "ic"},
        {0x7F, "pl"},    {0x80, "PC"},  {0x81, ") "},  {0x9D, " T"},  {0xC0, " r"},
        {0xE9, "an"},    {0xF9, "th"},  {0xFA, "he"},  {0xFB, " t"},  {0xFF, "  "},
    };
    // The code is widened to int so that a failure prints its number, not a raw character.
    for (const auto& c : cases) EXPECT_EQ(text_of(expansion_of(c.code)), c.text) << int{c.code};
}

// What the packer relies on besides the line feeds (which are checked
// when compiled, expand_table.h): printable text, no entry longer than a
// rule, distinct letter pairs.
TEST(ExpandTable, Shape)
{
    EXPECT_TRUE(expand_table[0].empty());
    std::set<std::string> pairs;
    for (int i = 1; i < expansion_count; ++i) {
        std::string e = text_of(expand_table[i]);
        EXPECT_GE(e.size(), 1u) << i;
        EXPECT_LE(e.size(), 60u) << i;
        for (char ch : e) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch <= 0x7E)) << i;
        if (i >= 13) {
            EXPECT_EQ(e.size(), 2u) << i;
            pairs.insert(e);
        }
    }
    // Entries 13 to 160 are 148; a repeated pair would make the set smaller.
    EXPECT_EQ(pairs.size(), 148u);
}

} // namespace
