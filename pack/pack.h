// The packer: turns a plain text into the shortest document that lists
// back to exactly that text.
//
// The text is taken in blocks of any size. It is printable ASCII and line
// feeds; CR LF counts as a line feed, a tab becomes spaces up to the next
// tab stop, and a form feed (when allowed) moves on to the start of the
// next 66-line page. Any other byte is refused, with its line and column.
//
// No entry of expand_table mixes line feeds with other characters, so
// each run of line feeds and each stretch between them is packed on its
// own, at its own optimum: the document of the whole text is the
// shortest there is. Memory grows with the longest line, never with the
// text: a line is held until its end, because the best first byte of a
// line can depend on how the line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// -- settings, read by pack_start() -----------------------------------

// Columns from one tab stop to the next; 0 refuses tabs.
extern int pack_tab_width;
// True: a form feed starts the next 66-line page. False: it is refused.
extern bool pack_form_feeds;
// Receives the document, a block at a time; returns false when the block
// could not be written, which ends the packing.
extern bool (*pack_sink)(const unsigned char* data, std::size_t size);

constexpr int page_lines = 66;

// -- packing ----------------------------------------------------------

enum class pack_status {
    ok,
    refused,      // a byte that a document cannot hold: see refused_*
    write_failed, // pack_sink returned false
    no_memory,    // a line longer than the memory can hold
};

// Starts a new text.
void pack_start();
// Takes the next bytes of the text. After a status other than ok, the
// text is over: start again before feeding more.
pack_status pack_feed(const unsigned char* data, std::size_t size);
// Packs what is still held and hands the rest of the document to
// pack_sink.
pack_status pack_finish();

// The refused byte and where it stands in the input: line and column
// from 1, every byte one column.
extern unsigned char refused_byte;
extern std::int64_t refused_line;
extern std::int64_t refused_column;

// Characters of the text (after tabs, CR LF and form feeds are turned
// into what they stand for) and bytes of the document, so far.
extern std::int64_t text_size;
extern std::int64_t doc_size;

// The whole of `text` packed in memory with the settings above (pack_sink
// is kept as it was): the status and the document.
struct packed {
    pack_status status;
    std::string doc;
};
packed pack_text(std::string_view text);
