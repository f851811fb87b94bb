// The document code: byte classes and the constant expansion table.
//
// A document is a file of bytes read up to the first 0x00 or the end of
// the file. 0x20-0x7E stand for themselves; every other non-zero byte is
// a code byte that stands for one entry of expand_table.
//
// Freestanding: the lister's core builds for systems without a C library.
#pragma once

#include <cstddef>

enum class byte_class { end_marker, literal, code };

constexpr byte_class classify(unsigned char b)
{
    if (b == 0x00) return byte_class::end_marker;
    if (b >= 0x20 && b <= 0x7E) return byte_class::literal;
    return byte_class::code;
}

// 0x01-0x1F select entries 1-31, 0x7F-0xFF select entries 32-160.
constexpr int expansion_index(unsigned char code)
{
    return code < 0x7F ? code : code - 0x5F;
}

// The code byte that selects entry `index` (1-160): the inverse of
// expansion_index.
constexpr unsigned char code_byte(int index)
{
    return static_cast<unsigned char>(index < 0x20 ? index : index + 0x5F);
}

constexpr int expansion_count = 161;

// The text of one entry: its characters and how many there are.
struct expansion_text {
    const char* chars;
    std::size_t length;

    template <std::size_t n>
    constexpr expansion_text(const char (&literal)[n]) : chars(literal), length(n - 1)
    {
    }
    constexpr const char* data() const { return chars; }
    constexpr std::size_t size() const { return length; }
    constexpr bool empty() const { return length == 0; }
    constexpr const char* begin() const { return chars; }
    constexpr const char* end() const { return chars + length; }
    constexpr char operator[](std::size_t i) const { return chars[i]; }
};

// Entries 1-12 are runs and short strings; 13-160 are letter pairs. Only
// entries 7, 8 and 10 hold line feeds, and they hold nothing else.
inline constexpr expansion_text expand_table[expansion_count] = {
    "",
    // 0x01 - 0x0C
    "                                        ",                     // 40 spaces
    "          ",                                                   // 10 spaces
    "     ",                                                        // 5 spaces
    "____________________________________________________________", // 60 underscores
    "------------",                                                 // 12 hyphens
    ".......",                                                      // 7 full stops
    "\n\n\n\n\n\n\n\n",                                             // 8 line feeds
    "\n\n",
    " the ",
    "\n",
    "ing ",
    "+ ",
    // 0x0D - 0x1F
    "if", "ly", "s.",
    " I", ": ", "ul", "ut", "e+", "ge", "na", "mo",
    "so", "mp", "ex", "lo", " h", "pa", "ot", "ic",
    // 0x7F
    "pl",
    // 0x80 - 0xFF
    "PC", ") ", "si", "ds", "ee", "Th", "e.", "ns", " u", "pe", "rs", "ss", "ce", "po", "li", "ow",
    " :", "ke", "us", "ba", "ct", "la", "hi", "di", "rd", "am", "h ", "et", "om", " T", "ac", "ra",
    "ea", " (", "ur", " P", "ch", " n", "ca", "da", "io", "fo", " l", "ve", "rt", "ab", " e", "of",
    "de", "ne", "g ", "me", "ld", "st", "a ", "wi", "ec", " m", "ie", "ro", "pr", "ma", "ha", "it",
    " r", "ri", "al", "co", "f ", "be", "y ", "u ", "ll", " b", "l ", "ar", "nd", "ta", "is", "as",
    "yo", "ng", "el", " y", "fi", " p", ". ", "ti", "nt", "es", "ed", " w", "o ", "en", "to", " d",
    "se", " c", "il", " s", " i", "on", "te", " o", "le", "an", " f", ", ", "ou", "at", "r ", "n ",
    "er", "d ", "re", "t ", "or", "s ", " a", "in", "..", "th", "he", " t", "e ", "__", "--", "  ",
};

// Checked when compiled: an entry that holds a line feed elsewhere stops
// the build.
constexpr bool line_feeds_only_in_their_entries()
{
    for (int i = 1; i < expansion_count; ++i) {
        int feeds = 0;
        for (char ch : expand_table[i]) feeds += ch == '\n';
        const bool of_line_feeds = i == 7 || i == 8 || i == 10;
        if (feeds != (of_line_feeds ? static_cast<int>(expand_table[i].size()) : 0)) return false;
    }
    return true;
}
static_assert(line_feeds_only_in_their_entries(),
              "only entries 7, 8 and 10 hold line feeds, and nothing else: the writer counts lines by them and the "
              "packer packs lines and runs of line feeds apart");

constexpr expansion_text expansion_of(unsigned char code)
{
    return expand_table[expansion_index(code)];
}
