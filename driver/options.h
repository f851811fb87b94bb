// The command-line scan. Each word is an option letter, one separator of
// any kind, and a value: F=NAME or I=NAME names the document, L=N or M=N
// sets the left margin (and writes it at once), P=N starts the listing at
// page N of 66 lines. Letters in either case; other words are ignored.
#pragma once

#include <cstdint>

// Reads a number as the options do: blanks and tabs skipped, one optional
// sign, decimal digits up to the first other character, no digits 0; the
// result is the low 16 bits of the value, taken as signed.
std::int16_t read_number(const char* text);

void scan_options(int argc, char** argv);
