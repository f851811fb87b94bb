#include "driver/listing.h"

#include "driver/lanes.h"
#include "driver/options.h"
#include "expand/paged_output.h"
#include "platform/case_names.h"
#include "platform/lane_calls.h"
#include "platform/platform.h"

#ifndef RUXDOC_VERSION
#define RUXDOC_VERSION "unknown"
#endif

namespace {

const char usage_text[] =
    "Usage: ruxdoc [F=NAME] [M=N]... [P=N]\n"
    "Lists the document NAME (RUX.D0C when no F word names one) on standard\n"
    "output. Each word is an option letter, in either case, one separator of\n"
    "any kind, and a value:\n"
    "\n"
    "  F=NAME, I=NAME   list the document NAME (F=- lists standard input)\n"
    "  M=N, L=N         the same word: a left margin of N spaces before every\n"
    "                   line; each writes its spaces at once, so margins add\n"
    "                   up on the first line (L=2 M=4: six spaces there)\n"
    "  P=N              begin at page N of 66 lines, with the last line of\n"
    "                   page N-1\n"
    "  --help, -h, /?   show this help\n"
    "  --version        show the version\n"
    "\n"
    "While the document is listed onto a terminal, Escape stops it.\n"
    "Exit status: 0 listed, 1 a read or write error, 3 the document cannot\n"
    "be opened.\n";

const char version_text[] = "ruxdoc " RUXDOC_VERSION "\n"
                            "Copyright (c) the ruxdoc authors\n"
                            "License: MIT <https://opensource.org/licenses/MIT>\n";

constexpr int doc_end = -1;   // no more bytes
constexpr int doc_error = -2; // a read failed; last_error() tells why

// The document, read in blocks and handed out a byte at a time. Before
// each read, what the listing wrote so far goes out onto a terminal (the
// read may wait); after it, the keyboard follows the foreground, so that
// a job brought to the foreground without a signal takes the terminal
// at the latest with the next block.
struct document {
    unsigned char* buf;
    std::size_t size;
    text_out& out;
    doc_bytes bytes{buf, buf}; // read and not yet taken
    std::uint64_t read_end = 0; // the document offset of bytes.end
    bool full = false;          // the last read filled the buffer: more may follow

    int get() { return bytes.pos != bytes.end ? *bytes.pos++ : refill(); }

    int refill()
    {
        out.flush_before_read();
        long n = doc_read(buf, size);
        keys_follow_foreground();
        full = n == static_cast<long>(size);
        if (n <= 0) {
            bytes.pos = bytes.end = buf;
            return n == 0 ? doc_end : doc_error;
        }
        read_end += static_cast<std::uint64_t>(n);
        bytes.pos = buf + 1;
        bytes.end = buf + n;
        return buf[0];
    }

    // The document offset of the first byte not taken.
    std::uint64_t taken() const { return read_end - static_cast<std::uint64_t>(bytes.end - bytes.pos); }

    // Goes on reading at `offset` (after the lanes); false when the
    // system cannot, and last_error() tells why.
    bool seek(std::uint64_t offset)
    {
        bytes.pos = bytes.end = buf;
        read_end = offset;
        // A block is read the ordinary way before the lanes start again:
        // keys that keep coming cannot hold the listing where it is.
        full = false;
        return doc_seek(offset);
    }
};

// The lanes take the rest of the document at a block's end, after a read
// that filled the buffer (a document of one short read is done before
// they could start), once lines are being written, and no key waits.
bool lanes_may_start(const paged_output& w, const document& doc)
{
    return doc.bytes.pos == doc.bytes.end && doc.full && w.state.line_no >= w.state.first_line &&
           !key_waiting.load(rux::memory_order_relaxed);
}

// Standard output, as the writer writes it: a write that fails is said,
// and ends the program, the terminal given back first.
void write_out(void*, const unsigned char* data, std::size_t size)
{
    if (out_write(data, size)) return;
    report("standard output", last_error());
    die(1);
}

std::uint32_t read_clock(void*)
{
    return clock_ms();
}

constexpr out_sink standard_output{write_out, read_clock, nullptr};

void put_shown_out(void* out, const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) static_cast<text_out*>(out)->put(static_cast<unsigned char>(data[i]));
}

// Lets the lanes list the document from the end of the buffer on. False
// when the document cannot be read on after them. `lanes` stays set when
// they may take over again: after a key, or with one lane fewer (`count`
// then one less), not after an end.
bool list_rest_in_lanes(paged_output& w, document& doc, const listing_buffers& buffers, int& count, bool& lanes)
{
    w.out.flush();
    lanes_end end;
    if (!list_in_lanes(w, doc.read_end, buffers.lanes, count, key_waiting, end)) {
        lanes = false;
        return true;
    }
    if (end.write_failed) {
        // Met in any lane, it ends the program as in the one loop: a
        // broken pipe by its signal (unless ignored), else with its reason.
        lanes_write_failed(end.write_error);
        report("standard output", error_text(end.write_error));
        die(1);
    }
    // After a key they take over again; where one lane fewer would do as
    // well, one lane fewer does (none of two: the one loop).
    if (end.fewer) --count;
    lanes = count >= 2 && (end.fewer || key_waiting.load(rux::memory_order_relaxed) != 0);
    return doc.seek(end.offset);
}

// -- notes on the words ------------------------------------------------
// A word is read by the old rule whatever it looks like; where it may not
// say what its user meant, a note on standard error says how it was read
// and what to type instead. Standard output never changes for it.

// A word that begins as options of other programs do: -V, --verbose, and
// /H as on MS-DOS (a name with another slash or a dot is a path).
bool option_like(const char* word)
{
    if (word[0] == '-') return true;
    if (word[0] != '/') return false;
    for (const char* p = word + 1; *p != '\0'; ++p)
        if (*p == '/' || *p == '.') return false;
    return true;
}

void note_ignored(const char* word)
{
    if (names_standard_input(word))
        report(word, "ignored (F=- lists standard input)");
    else if (option_like(word))
        report(word, "ignored, not an option ruxdoc knows (ruxdoc --help lists them)");
    else
        report(word, {"ignored, not a word ruxdoc knows (F=", word, " names a document)"});
}

// An option word whose separator is a letter, a digit or a dot, as in
// "faq.d0c" (F=q.d0c), "page.d0c" (P=ge.d0c) or "M12" (M=2).
void note_odd_option(const char* word, const word_reading& r)
{
    const char as[3] = {r.letter, '=', '\0'};
    report(word, {"read as ", as, r.value, " (F=", word, " names the document ", word, ")"});
}

void note_words(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        word_reading r = read_word(argv[i]);
        if (r.kind == word_is::ignored)
            note_ignored(argv[i]);
        else if (r.odd_separator)
            note_odd_option(argv[i], r);
    }
}

// Why the document cannot be opened, and what to do about it.
void report_not_opened(const options& words, const case_matches& matches)
{
    if (words.doc_name[0] == '\0')
        report(words.doc_word, "the document's name is empty (F=NAME names a document; ruxdoc --help says more)");
    else if (names_tell_case && matches.count == 1)
        report(matches.path != nullptr ? matches.path : words.doc_name, last_error());
    else
        report(words.doc_name, {last_error(), " (F=NAME names another document; ruxdoc --help says more)"});
}


// The P= word's page lies past the document's end: nothing was listed,
// and standard output and the status stay as they are, but the user may
// not know why. The last page that lists anything is the one whose first
// line, 66 (n - 1), the document reaches.
void note_page_past_end(const options& words, std::int64_t last_line)
{
    // Below first_line, at most 66 times a 16-bit page number: 32 bits
    // hold it, and MS-DOS has no 64-bit division.
    std::uint32_t page = static_cast<std::uint32_t>(last_line) / page_length + 1;
    char number[24];
    char* p = number + sizeof number;
    *--p = '\0';
    do *--p = static_cast<char>('0' + page % 10);
    while ((page /= 10) > 0);
    report(words.page_word, {"past the document's end, whose last page is ", p});
}

// Inlined in ruxdoc's run_listing: where only ruxdoc is built (MS-DOS,
// whose program must stay small), standard_writer is left out.
[[gnu::always_inline]] inline paged_output writer_on_standard_output(const listing_buffers& buffers,
                                                                     const listing_state& state)
{
    return paged_output{state,
                        text_out(buffers.out, out_each_char() ? 1 : buffers.out_size, out_is_terminal(), standard_output),
                        keys_polled ? nullptr : choose_kernel()};
}

} // namespace

paged_output standard_writer(const listing_buffers& buffers, const listing_state& state)
{
    return writer_on_standard_output(buffers, state);
}

const char* open_document(const char* name, case_matches& matches)
{
    matches = {};
    if (doc_open(name)) return name;
    if constexpr (!names_tell_case) return nullptr;
    matches = doc_case_matches(name);
    if (matches.count != 1 || matches.path == nullptr) return nullptr;
    report(name, {"not found; listing ", matches.path, ", the one name in its folder that differs only in case"});
    return doc_open(matches.path) ? matches.path : nullptr;
}

void note_case_matches(const char* name, const case_matches& matches)
{
    if (!names_tell_case || matches.count < 2) return;
    report(name, {matches.names, ": names in its folder that differ from it only in case"});
}

listing_end list_document(paged_output& w, const listing_buffers& buffers, bool on_stdin)
{
    document doc{buffers.in, buffers.in_size, w.out};
    // Wherever the system has lanes (doc_lanes() says no onto a
    // terminal): as many as the processors free to the program, the
    // buffers the program gave and max_lanes let, two at least.
    int lane_count = 0;
    if (!keys_polled) {
        const int free = doc_lanes();
        while (lane_count < free && lane_count < max_lanes && buffers.lanes[lane_count].out != nullptr)
            ++lane_count;
    }
    bool lanes = lane_count >= 2;
    listing_end end = listing_end::whole;
    for (;;) {
        if constexpr (!keys_polled) list_stretch(w, doc.bytes, key_waiting);
        // Onto a terminal a listing cut short (here or by a failed read)
        // ends the line it stands in; into files and pipes the bytes
        // stay exactly what was listed.
        if (key_waiting.load(rux::memory_order_relaxed) && keys_escape()) {
            w.out.end_line_on_terminal();
            end = listing_end::escape;
            break;
        }
        if (lanes && lanes_may_start(w, doc)) {
            // The lanes list on from here; the loop goes on where they
            // stopped, with the byte they could not take.
            if (!list_rest_in_lanes(w, doc, buffers, lane_count, lanes)) {
                end = listing_end::read_failed;
                break;
            }
            continue;
        }
        int b = doc.get();
        if (b < 0) {
            if (b == doc_error) {
                w.out.end_line_on_terminal();
                end = listing_end::read_failed;
            }
            break;
        }
        if (b == 0x00) break; // the end marker
        w.put_byte(static_cast<unsigned char>(b));
    }
    w.out.flush();
    // A document on standard input is left after the last byte the
    // listing took (its end marker, or its end), as head leaves its
    // input: a program after this one reads on from there. A pipe or a
    // terminal has no place to set, and goes on after the last read.
    // (MS-DOS's build, whose keyboard is polled, has no place to set
    // either: its document calls have none, and it has no room to ask.)
    if constexpr (!keys_polled)
        if (on_stdin && end != listing_end::read_failed) doc_seek(doc.taken());
    return end;
}

int run_listing(int argc, char** argv, const listing_buffers& buffers)
{
    options words = scan_options(argc, argv);
    paged_output w = writer_on_standard_output(buffers, words.state);
    if (words.help || words.version) {
        w.out.put_text(words.help ? usage_text : version_text);
        w.out.flush();
        return 0;
    }
    note_words(argc, argv);
    for (std::int64_t i = 0; i < words.margin_spaces; ++i) w.out.put(' ');

    case_matches matches;
    const char* name = open_document(words.doc_name, matches);
    if (name == nullptr) {
        // The message as the old program wrote it. Onto a terminal the name
        // cannot send it control characters, and the line is ended, so
        // that the reason and the shell's prompt start lines of their own.
        w.out.put_text("\r\nCan't find ");
        if (out_is_terminal()) {
            put_shown(words.doc_name, put_shown_out, &w.out);
            w.out.put('\n');
        } else {
            w.out.put_text(words.doc_name);
        }
        w.out.flush();
        report_not_opened(words, matches);
        note_case_matches(words.doc_name, matches);
        return 3;
    }

    if (doc_is_output()) {
        report(name, "input file is output file");
        doc_close();
        return 1;
    }

    keys_start(names_standard_input(name));
    const listing_end end = list_document(w, buffers, names_standard_input(name));
    keys_stop();
    doc_close();
    if (end == listing_end::read_failed) {
        report(name, last_error());
        return 1;
    }
    if (end == listing_end::whole && w.state.line_no < w.state.first_line && words.page_word != nullptr)
        note_page_past_end(words, w.state.line_no);
    return 0;
}
