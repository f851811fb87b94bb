// Plain models of what the programs must do, written apart from the
// programs' own code, for the unit tests and the fuzz targets to compare
// against: the expansion of a document, the fewest bytes that pack a
// text, and the whole listing with its words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The document expanded: literals as themselves, code bytes by the table,
// up to the end marker or the end. No margins, no pages.
std::string expand_plain(std::string_view doc);

// The fewest bytes of any document that expands to `text`: a shortest
// path over its positions, a literal or any matching entry per step,
// knowing nothing of how the table is made.
std::size_t fewest_bytes(std::string_view text);

// A number as the options read it, with the low 16 bits kept at every
// step.
int model_number(std::string_view text);

// What a listing with `words` (after the program name) writes and
// returns, when the document is `doc` (or cannot be opened).
struct model_listing {
    std::string out;
    int status = 0;
    bool listed = false; // the document was opened and listed
    // A word asks for the usage or the version (whose texts the model
    // leaves to the program): out is only how the text begins.
    bool usage = false;
};
model_listing model_list(const std::vector<std::string>& words, bool missing, std::string_view doc);
