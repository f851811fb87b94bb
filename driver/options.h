// The command-line scan. Each word is an option letter, one separator of
// any kind, and a value: F=NAME or I=NAME names the document, L=N or M=N
// sets the left margin (written at once), P=N starts the listing at page
// N of 66 lines. Letters in either case; other words are ignored. A word
// that is exactly --help, -h or /? asks for the usage, --version for the
// version. The scan says how it read each word (read_word), so that the
// program can note on standard error a word that may not say what its
// user meant.
//
// Freestanding, like the rest of the lister's core.
#pragma once

#include <cstdint>

#include "expand/paged_output.h"

// The lines of a page, the unit of P=N.
constexpr int page_length = 66;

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
    // The word that named it, or null.
    const char* doc_word = nullptr;
    // The last P word, or null.
    const char* page_word = nullptr;
    // The listing state to start from: left_margin and first_line.
    listing_state state;
    // Every margin word writes its margin at once, before the document is
    // opened: the spaces of all of them.
    std::int64_t margin_spaces = 0;
    // The usage or the version is asked for, in place of a listing: by
    // the first of those words, as GNU programs take them.
    bool help = false;
    bool version = false;
};

options scan_options(int argc, char** argv);

// How the scan reads one word.
enum class word_is {
    empty,   // ignored, and no word a person typed
    help,    // --help, -h or /?
    version, // --version
    name,    // F or I: the value is the document's name
    margin,  // L or M: the value is a number of spaces
    page,    // P: the value is the first page's number
    ignored, // no option letter, and none of the words above
};

struct word_reading {
    word_is kind = word_is::empty;
    // For an option: its letter in upper case, and the value, the word's
    // text after the separator (empty for a word of one character).
    char letter = 0;
    const char* value = "";
    // The separator is a letter, a digit or a dot, as in "faq.d0c" (read
    // as F=q.d0c) or "P3" (read as P= with an empty value): the word is
    // more likely a file's name, or a number run into its letter, than an
    // option written as meant.
    bool odd_separator = false;
};

word_reading read_word(const char* word);
