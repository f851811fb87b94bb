// The program entry's work: the option scan, then the listing loop.
//
// Freestanding, like the rest of the lister's core.
#pragma once

#include <cstddef>

#include "driver/lanes.h"
#include "expand/paged_output.h"
#include "platform/case_names.h"

// The buffers a listing works in, given by the program: standard output's
// and the document's, which has one spare byte after in_size; and the
// lanes' (driver/lanes.h), where the system has lanes (else null).
struct listing_buffers {
    unsigned char* out;
    std::size_t out_size;
    unsigned char* in;
    std::size_t in_size;
    lane_buffers lanes[max_lanes] = {}; // those not given: out null
};

// Scans the options, lists the document and returns the exit status:
// 0 after a listing, 1 after a read error, 3 when the document cannot be
// opened. Output is flushed before it returns.
int run_listing(int argc, char** argv, const listing_buffers& buffers);

// The pieces of a listing, for ruxdoc's and for ruxcat's, which lists
// each of its documents the same way.

// The writer onto standard output, in the program's buffer, from `state`.
paged_output standard_writer(const listing_buffers& buffers, const listing_state& state);

// Opens the document `name`, or where it does not exist and its folder
// holds one file of the same name but for case, that file, with a note on
// standard error. The name opened, or null when none could be, and
// last_error() tells why; `matches` says what the folder held.
const char* open_document(const char* name, case_matches& matches);
// Where two or more files matched, a note on standard error naming them.
void note_case_matches(const char* name, const case_matches& matches);

enum class listing_end {
    whole,      // at the end marker or the end of the document
    escape,     // the Escape key, where the keyboard was started
    read_failed // and last_error() tells why
};
// Lists the open document through `w`, from its first byte on, in lanes
// where it may; its output flushed. The keyboard is the caller's: only
// where it was started can a key stop the listing. `on_stdin`: the
// document is standard input, left after the last byte the listing took
// where it has a place (a regular file), as head leaves its input.
listing_end list_document(paged_output& w, const listing_buffers& buffers, bool on_stdin = false);
