#include "expand/expand_table.h"

// Entries 1-12 are runs and short strings; 13-160 are letter pairs. Only
// entries 7, 8 and 10 hold line feeds, and they hold nothing else.
const std::string_view expand_table[expansion_count] = {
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
