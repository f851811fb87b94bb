// The document code: byte classes and the constant expansion table.
//
// A document is a file of bytes read up to the first 0x00 or the end of
// the file. 0x20-0x7E stand for themselves; every other non-zero byte is
// a code byte that stands for one entry of expand_table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

// Entries 1-12 are runs and short strings; 13-160 are letter pairs. Only
// entries 7, 8 and 10 hold line feeds, and they hold nothing else.
inline constexpr std::string_view expand_table[expansion_count] = {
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

constexpr std::string_view expansion_of(unsigned char code)
{
    return expand_table[expansion_index(code)];
}

// Every document byte as one 64-bit block that the writer can store at
// once. Its low bytes hold the text, as they are laid in memory: a
// literal's own character, a code byte's entry of up to block_text
// characters. The top byte holds the length of the text, or block_general
// for a byte that needs the writer's general path (the end marker, the
// longer entries). block_lines marks the entries of line feeds, which
// need that path too when a left margin follows every line feed.
// Derived from expand_table when the program is compiled.
using expansion_block = std::uint64_t;

constexpr int block_text = 7;
constexpr expansion_block block_general = expansion_block{0x10} << 56;
constexpr expansion_block block_lines = expansion_block{0x80} << 48; // in a byte past any such text

constexpr std::size_t block_length(expansion_block block)
{
    return static_cast<std::size_t>(block >> 56); // for a block without block_general
}

extern const std::array<expansion_block, 256> block_table;
