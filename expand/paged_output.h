// The paged output writer: writes the expanded document to standard
// output, counting its lines, withholding those before first_line (all
// but the line feed that ends the last of them) and putting the left
// margin after every line feed it writes.
#pragma once

#include <cstdint>

#include "expand/expand_table.h"
#include "platform/stream.h"

// Spaces written as the left margin; zero or less writes none.
extern std::int16_t left_margin;
// The document line being expanded, from 1; raised by every line feed of
// an expansion, written or not, as long as it can decide anything: once
// it has reached first_line (it only grows) the listing's fast path stops
// counting. Wide enough never to wrap.
extern std::int64_t line_no;
// Characters are written only while line_no >= first_line.
extern std::int64_t first_line;

// Writes left_margin spaces, whatever line_no and first_line are.
inline void put_margin()
{
    for (int i = 0; i < left_margin; ++i) out_put(' ');
}

// A literal byte, 0x20-0x7E.
inline void put_literal(unsigned char c)
{
    if (line_no >= first_line) out_put(c);
}

// A code byte, 0x01-0x1F or 0x7F-0xFF: the characters of its expansion.
// Each line feed is counted first and then tested by itself, so the
// line feed that ends line first_line - 1 is written, with its margin.
inline void put_expansion(unsigned char code)
{
    for (char ch : expansion_of(code)) {
        if (ch == '\n') {
            ++line_no;
            if (line_no >= first_line) {
                out_put('\n');
                put_margin();
            }
        } else if (line_no >= first_line) {
            out_put(static_cast<unsigned char>(ch));
        }
    }
}

