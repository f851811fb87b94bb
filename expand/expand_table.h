// The document code: byte classes and the constant expansion table.
//
// A document is a file of bytes read up to the first 0x00 or the end of
// the file. 0x20-0x7E stand for themselves; every other non-zero byte is
// a code byte that stands for one entry of expand_table.
#pragma once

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

extern const std::string_view expand_table[expansion_count];

inline std::string_view expansion_of(unsigned char code)
{
    return expand_table[expansion_index(code)];
}
