// The command-line scan. Each word is an option letter, one separator of
// any kind, and a value: F=NAME or I=NAME names the document, L=N or M=N
// sets the left margin (written at once), P=N starts the listing at page
// N of 66 lines. Letters in either case; other words are ignored (and
// noted). A word that is exactly --help, -h or /? asks for the usage,
// --version for the version.
//
// Freestanding, like the rest of the lister's core.
#pragma once

#include <cstdint>

#include "expand/paged_output.h"

// Reads a number as the options do: blanks and tabs skipped, one optional
// sign, decimal digits up to the first other character, no digits 0; the
// result is the low 16 bits of the value, taken as signed.
std::int16_t read_number(const char* text);

// What the words say.
struct options {
    // The document's name: "RUX.D0C" (a zero, not the letter O) unless an
    // F or I word names another. It points into the words, which live as
    // long as the program.
    const char* doc_name = "RUX.D0C";
    // The listing state to start from: left_margin and first_line.
    listing_state state;
    // Every margin word writes its margin at once, before the document is
    // opened: the spaces of all of them.
    std::int64_t margin_spaces = 0;
    // The usage or the version is asked for, in place of a listing.
    bool help = false;
    bool version = false;
};

options scan_options(int argc, char** argv);

// True for a word that the scan ignores: its first character is no option
// letter, and it is none of the words that ask for help or the version.
// An empty word is ignored too, but is no word a person typed.
bool ignored_word(const char* word);
