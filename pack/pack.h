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

constexpr int page_lines = 66;

struct pack_settings {
    // Columns from one tab stop to the next; 0 refuses tabs.
    int tab_width = 8;
    // True: a form feed starts the next 66-line page. False: it is refused.
    bool form_feeds = false;
};

// Receives the document, a block at a time, with the context it was given;
// returns false when the block could not be written, which ends the
// packing.
using pack_sink = bool (*)(void* context, const unsigned char* data, std::size_t size);

enum class pack_status {
    ok,
    refused,      // a byte that a document cannot hold: see the report
    write_failed, // the sink returned false
    no_memory,    // a line longer than the memory can hold
};

// A byte the packer refused and where it stands in the input: line and
// column from 1, every byte one column.
struct pack_refusal {
    unsigned char byte = 0;
    std::int64_t line = 0;
    std::int64_t column = 0;
};

// What a packing found.
struct pack_report {
    // Every refused byte is counted; the first refusal_limit are kept, in
    // the order of the input (enough for a message to name the characters
    // of twenty UTF-8 sequences, which are refused byte by byte).
    static constexpr std::size_t refusal_limit = 80;
    pack_refusal refused[refusal_limit] = {};
    std::int64_t refused_count = 0;
    std::size_t refused_kept() const
    {
        return refused_count < static_cast<std::int64_t>(refusal_limit) ? static_cast<std::size_t>(refused_count)
                                                                        : refusal_limit;
    }
    // Characters of the text (after tabs, CR LF and form feeds are turned
    // into what they stand for) and bytes of the document, so far.
    std::int64_t text_size = 0;
    std::int64_t doc_size = 0;
};

// One packing of one text, from its first byte to finish().
class packer {
public:
    // The document's bytes are handed out in blocks of this size, and the
    // current line is held in a buffer that starts at line_start_size.
    static constexpr std::size_t out_block = 64 * 1024;
    static constexpr std::size_t line_start_size = 4096;

    packer(pack_settings settings, pack_sink sink, void* context);
    ~packer();
    packer(const packer&) = delete;
    packer& operator=(const packer&) = delete;

    // Takes the next bytes of the text. After a refusal nothing more is
    // packed, but the rest of the text is still read for the report: every
    // byte it cannot hold is counted there. After write_failed or
    // no_memory the text is over.
    pack_status feed(const unsigned char* data, std::size_t size);
    // Packs what is still held and hands the rest of the document to the
    // sink.
    pack_status finish();

    const pack_report& report() const { return report_; }

private:
    void flush();
    void emit(unsigned char code)
    {
        out_buf_[out_len_++] = code;
        if (out_len_ == out_block) flush();
    }
    bool make_room(std::size_t more);
    void pack_lfs(std::int64_t count);
    void pack_line();
    void line_feed();
    void page_break();
    void refuse(unsigned char b, std::int64_t at_line, std::int64_t at_column);
    void check(const unsigned char* p, const unsigned char* end);

    const pack_settings settings_;
    const pack_sink sink_;
    void* const context_;
    pack_report report_;
    pack_status status_ = pack_status::ok;

    unsigned char out_buf_[out_block];
    std::size_t out_len_ = 0;

    // The current line, up to its line feed, and for each of its
    // positions the code byte that starts the shortest packing of the
    // rest of the line (0: the literal character).
    unsigned char* line_ = nullptr;
    unsigned char* choice_ = nullptr;
    std::size_t line_len_ = 0;
    std::size_t line_cap_ = 0;

    std::int64_t lf_pending_ = 0; // line feeds read and not yet packed
    std::int64_t out_line_ = 1;   // the line of the text being read, from 1

    std::int64_t in_line_ = 1; // where the next input byte stands
    std::int64_t in_column_ = 1;
    bool cr_pending_ = false; // a CR, which must be followed by a line feed
    std::int64_t cr_line_ = 0;
    std::int64_t cr_column_ = 0;
};

// The whole of `text` packed in memory: the status, the report and the
// document.
struct packed {
    pack_status status;
    pack_report report;
    std::string doc;
};
packed pack_text(std::string_view text, pack_settings settings = {});
