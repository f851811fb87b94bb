// ruxpack: packs a plain text into the shortest document that ruxdoc
// lists back to exactly that text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <getopt.h>

#include "pack/pack.h"
#include "platform/command_line.h"
#include "platform/pack_files.h"
#include "text/report.h"
#include "platform/start.h"

#ifndef RUXDOC_VERSION
// Has to be a string literal, because main joins it to its neighbours by literal concatenation.
#define RUXDOC_VERSION "unknown"
#endif

const char program_name[] = "ruxpack";

namespace {

const char usage_text[] =
    "Usage: ruxpack [OPTIONS] [INPUT]\n"
    "Packs the plain text INPUT (standard input when absent or -) into a\n"
    "document that ruxdoc lists back to exactly that text.\n"
    "\n"
    "  -o, --output=FILE      write the document to FILE; - is standard output\n"
    "      --force            replace FILE even when it is INPUT or not writable\n"
    "  -t, --tab-width=N      tab stops every N columns (default 8; 0 refuses tabs)\n"
    "  -f, --form-feed        a form feed starts the next 66-line page\n"
    "  -v, --verbose          tell the sizes of the input, the text and the document\n"
    "  -h, --help             show this help\n"
    "      --version          show the version and the licence\n"
    "\n"
    "A long option may be shortened to any start that is its own (--out=FILE).\n"
    "The text is printable ASCII and line feeds; CR LF is read as a line feed.\n"
    "Exit status: 0 written, 1 refused text or I/O error, 2 usage error.\n";

const char version_text[] = "ruxpack (ruxdoc) " RUXDOC_VERSION "\n"
                            "Copyright (c) the ruxdoc authors\n"
                            "License: MIT <https://opensource.org/licenses/MIT>\n";

// What the command line asks for.
struct command {
    pack_settings settings;
    const char* input_name = nullptr;  // null: standard input
    const char* output_name = nullptr; // null: standard output
    bool verbose = false;
    bool force = false;
    bool help = false;
    bool version = false;
};

// Exits on the spot with status 2. It is called only while the command line is scanned, before the
// text is opened or the document created, so there is nothing to close or discard.
[[noreturn]] void usage_error(const char* what, const char* why)
{
    std::string reason = std::string(why) + " (ruxpack --help lists the options)";
    report(what, reason.c_str());
    std::exit(2);
}

// The options, for getopt_long: a long option may be shortened to any
// start that no other shares.
enum : int { force_option = 256, version_option };
const char short_options[] = ":o:t:fvh";
const struct option long_options[] = {
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, force_option},
    {"tab-width", required_argument, nullptr, 't'},
    {"form-feed", no_argument, nullptr, 'f'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

// The long option that `val` stands for.
const struct option& long_option(int val)
{
    const struct option* o = long_options;
    while (o->name != nullptr && o->val != val) ++o;
    return *o;
}

// Why getopt_long refused an option; exits. `refused` is its optopt: a
// letter no option has, an option that takes a value and was given none
// (in `word`, the last word), an option that takes none and was given
// one (--verbose=1), or 0 for a long option (in `word`) that no option or
// more than one starts with.
[[noreturn]] void option_error(const char* word, int refused)
{
    const struct option& o = long_option(refused);
    if (refused != 0 && o.name == nullptr) {
        char short_word[3] = {'-', static_cast<char>(refused), '\0'};
        usage_error(short_word, "unknown option");
    }
    if (refused != 0) {
        bool is_long = std::strncmp(word, "--", 2) == 0;
        char short_word[3] = {'-', static_cast<char>(refused), '\0'};
        std::string long_word = std::string("--") + o.name;
        if (o.has_arg == required_argument) usage_error(is_long ? long_word.c_str() : short_word, "needs a value");
        usage_error(long_word.c_str(), "takes no value");
    }
    const char* name = word + 2;
    std::size_t length = std::strcspn(name, "=");
    std::string shown(word, 2 + length);
    std::string starting;
    for (const struct option* p = long_options; p->name != nullptr; ++p)
        if (std::strncmp(p->name, name, length) == 0) starting += std::string(starting.empty() ? "--" : ", --") + p->name;
    usage_error(shown.c_str(), starting.empty() ? "unknown option" : ("is ambiguous: " + starting).c_str());
}

// An empty value, as in --output=, is an error, while "-" gives null and so standard output. When
// the option is repeated the last one wins, so -o a -o - writes to standard output.
void set_output(command& c, const char* option, const char* value)
{
    if (value[0] == '\0') usage_error(option, "needs a file name");
    c.output_name = std::strcmp(value, "-") == 0 ? nullptr : value;
}

void set_tab_width(command& c, const char* option, const char* value)
{
    int width = 0;
    const char* p = value;
    // Stops as soon as the width passes 1000, so it reaches 10009 at most and cannot overflow
    // however many digits follow.
    for (; *p >= '0' && *p <= '9' && width <= 1000; ++p) width = width * 10 + (*p - '0');
    // The three tests catch a value with no leading digit, a value with something after the
    // number, such as 8x, and a number above 1000.
    if (p == value || *p != '\0' || width > 1000) usage_error(option, "the tab width is a number from 0 to 1000");
    c.settings.tab_width = width;
}

// Options and the input may come in any order; `--` ends the options. A
// long option's value follows `=` or comes as the next word; a short
// option's value is the rest of its word or the next word, and short
// options without values may be joined (-fv).
command scan_options(int argc, char** argv)
{
    command c;
    opterr = 0; // the messages are this program's own
    for (;;) {
        int index = -1;
        int letter = getopt_long(argc, argv, short_options, long_options, &index);
        if (letter == -1) break;
        // The option as messages name it: its whole long name, or its letter.
        char short_word[3] = {'-', static_cast<char>(letter), '\0'};
        std::string long_word = index >= 0 ? std::string("--") + long_options[index].name : "";
        const char* shown = index >= 0 ? long_word.c_str() : short_word;
        switch (letter) {
        case 'o':
            set_output(c, shown, optarg);
            break;
        case 't':
            set_tab_width(c, shown, optarg);
            break;
        case 'f':
            c.settings.form_feeds = true;
            break;
        case 'v':
            c.verbose = true;
            break;
        case 'h':
            c.help = true;
            break;
        case force_option:
            c.force = true;
            break;
        case version_option:
            c.version = true;
            break;
        default: // ':' or '?'
            option_error(argv[optind > 1 ? optind - 1 : 1], optopt);
        }
    }
    if (optind < argc - 1) usage_error(argv[optind + 1], "only one input can be packed");
    if (optind < argc) c.input_name = std::strcmp(argv[optind], "-") == 0 ? nullptr : argv[optind];
    return c;
}

// Despite its name it returns the exit status to main. The flush is needed because output that is
// still buffered has not failed yet: a full disk may only show here.
int print_and_exit(const char* text)
{
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report("standard output", std::strerror(errno));
        return 1;
    }
    return 0;
}

// The packer's sink. The context goes unused, as packed_write needs no handle; a false result
// comes back from the packer as write_failed.
bool write_doc(void*, const unsigned char* data, std::size_t size)
{
    return packed_write(data, size);
}

unsigned char text_buf[64 * 1024];

// The character a UTF-8 sequence that starts with `lead` stands for, from
// the bytes after it; -1 when they are no such sequence.
long utf8_code_point(unsigned char lead, const unsigned char* after, std::size_t count)
{
    // The number of bytes that must follow the lead. The leads 0xC0, 0xC1 and those above 0xF4
    // give 0, because no valid sequence starts with them.
    std::size_t need = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC2 && lead <= 0xDF ? 1 : 0;
    if (need == 0 || count < need) return -1;
    // Keeps the lead's own bits: 5, 4 or 3 of them for 1, 2 or 3 bytes to follow. For C3 A9 this
    // leaves 3, and the loop then makes 3 * 64 + 0x29 = 0xE9.
    long point = lead & (0x3F >> need);
    for (std::size_t i = 0; i < need; ++i) {
        if ((after[i] & 0xC0) != 0x80) return -1;
        point = point << 6 | (after[i] & 0x3F);
    }
    // The smallest code point that needs each length. A smaller result is an overlong form, such
    // as E0 80 80, and is no valid sequence; nor are surrogates or values past 0x10FFFF.
    static const long least[] = {0, 0x80, 0x800, 0x10000};
    if (point < least[need] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return -1;
    return point;
}

// The names of the control characters 0x00-0x1F.
const char* const control_names[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US",
};

// The bytes above 0x7F of a refused text, from the block of its first
// refused byte on (none can come before it): UTF-8 characters, and the
// bytes that are not part of one, in 0x80-0xA5 (the letters of code page
// 437, the MS-DOS text's) or elsewhere. What the hint to convert the
// text names as its encoding.
class high_bytes {
public:
    void add(const unsigned char* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) take(p[i]);
    }
    void finish()
    {
        strays();
    }
    // "UTF-8", "CP437", "" when the text has no such byte, or null when it
    // is none of these.
    const char* encoding() const
    {
        if (utf8_ == 0 && cp437_ == 0 && other_ == 0) return "";
        if (cp437_ == 0 && other_ == 0) return "UTF-8";
        if (utf8_ == 0 && other_ == 0) return "CP437";
        return nullptr;
    }

private:
    void take(unsigned char b)
    {
        if (held_ > 0 && (b & 0xC0) == 0x80) {
            held_bytes_[held_++] = b;
            if (held_ == need_ + 1) {
                if (utf8_code_point(held_bytes_[0], held_bytes_ + 1, need_) < 0) strays();
                else ++utf8_;
                held_ = 0;
            }
            return;
        }
        strays();
        if (b < 0x80) return;
        need_ = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : 0;
        held_bytes_[0] = b;
        held_ = 1;
        if (need_ == 0) strays();
    }
    void strays()
    {
        for (std::size_t i = 0; i < held_; ++i) ++(held_bytes_[i] <= 0xA5 ? cp437_ : other_);
        held_ = 0;
    }

    unsigned char held_bytes_[4] = {};
    std::size_t held_ = 0; // bytes of a UTF-8 sequence so far
    std::size_t need_ = 0; // the bytes that follow its first
    long long utf8_ = 0;
    long long cp437_ = 0;
    long long other_ = 0;
};

// At most this many refused bytes (or UTF-8 characters) are named, each
// on its line; the rest are counted.
constexpr std::size_t refusals_shown = 20;

// The hints a refusal can call for, each given once after the list.
enum hint : unsigned { form_feed_hint = 1, tab_hint = 2, backspace_hint = 4, ascii_hint = 8 };

// Names the refused byte refused[at] ("byte 0xNN (what it is)"), or the
// UTF-8 character that it starts with the kept bytes after it ("bytes
// 0xC3 0xA9 (U+00E9 in UTF-8)"); the bytes named, and the hint it calls
// for, in `hints`.
std::size_t name_refusal(const pack_report& r, std::size_t at, const pack_settings& settings, std::string& text,
                         unsigned& hints)
{
    const pack_refusal& first = r.refused[at];
    unsigned char b = first.byte;
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", b);
    if (b >= 0x80) {
        hints |= ascii_hint;
        // The bytes that follow in the text, as far as they were refused.
        unsigned char after[3];
        std::size_t count = 0;
        for (std::size_t k = at + 1; k < r.refused_kept() && count < 3; ++k, ++count) {
            const pack_refusal& next = r.refused[k];
            if (next.line != first.line || next.column != first.column + static_cast<std::int64_t>(count) + 1) break;
            after[count] = next.byte;
        }
        long point = utf8_code_point(b, after, count);
        if (point < 0) {
            text = "byte " + std::string(code) + " (not ASCII)";
            return 1;
        }
        std::size_t length = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
        text = "bytes " + std::string(code);
        for (std::size_t k = 0; k + 1 < length; ++k) {
            std::snprintf(code, sizeof code, " 0x%02X", after[k]);
            text += code;
        }
        char character[32];
        std::snprintf(character, sizeof character, " (U+%04lX in UTF-8)", point);
        text += character;
        return length;
    }
    std::string what;
    if (b == '\f') {
        what = "a form feed";
        hints |= form_feed_hint;
    } else if (b == '\t' && settings.tab_width == 0) {
        what = "a tab";
        hints |= tab_hint;
    } else if (b == '\r') {
        what = "a carriage return without a line feed after it";
    } else if (b == '\b') {
        what = "a backspace";
        hints |= backspace_hint;
    } else if (b < 0x20) {
        what = std::string(control_names[b]) + ", a control character";
    } else {
        what = "DEL, a control character";
    }
    text = "byte " + std::string(code) + " (" + what + ")";
    return 1;
}

// Tells every refused byte of the text: where it stands and what it is,
// for the first refusals_shown, then how many more, then what to do.
void tell_refusals(const pack_report& r, const pack_settings& settings, const high_bytes& high, const char* text_shown)
{
    unsigned hints = 0;
    std::size_t at = 0;
    for (std::size_t shown = 0; shown < refusals_shown && at < r.refused_kept(); ++shown) {
        std::string what;
        const pack_refusal& first = r.refused[at];
        at += name_refusal(r, at, settings, what, hints);
        std::string where = std::string(text_shown) + ":" + std::to_string(first.line) + ":" + std::to_string(first.column);
        report(where.c_str(), {what.c_str(), " cannot be stored in a document", first.byte == '\t' ? " with -t 0" : ""});
    }
    if (std::int64_t more = r.refused_count - static_cast<std::int64_t>(at); more > 0) {
        std::string count = std::to_string(more) + (more == 1 ? " more byte cannot" : " more bytes cannot");
        report(text_shown, {count.c_str(), " be stored in a document"});
    }
    if (hints & form_feed_hint) report(text_shown, "-f makes a form feed start the next 66-line page");
    if (hints & tab_hint) report(text_shown, "-t N turns a tab into spaces to the next multiple of N columns");
    if (hints & backspace_hint)
        report(text_shown, "make overstruck text (as man and nroff write it) plain first, for example with col -b");
    if (hints & ascii_hint) {
        const char* encoding = high.encoding();
        if (encoding == nullptr)
            report(text_shown, "convert the text to ASCII first, for example with iconv -f ENCODING -t ASCII//TRANSLIT, "
                               "ENCODING being the text's (iconv -l lists them)");
        else if (std::strcmp(encoding, "CP437") == 0)
            report(text_shown, "the text reads as code page 437 (MS-DOS); convert it to ASCII first, for example with "
                               "iconv -f CP437 -t ASCII//TRANSLIT");
        else
            report(text_shown, "convert the text to ASCII first, for example with iconv -f UTF-8 -t ASCII//TRANSLIT");
    }
}

// Packs the opened text into the created document; the status to exit
// with. A refused text is still read to its end, for every byte it
// cannot hold.
int pack(const command& c, const char* text_shown, const char* doc_shown)
{
    auto p = std::make_unique<packer>(c.settings, write_doc, nullptr);
    auto high = std::make_unique<high_bytes>();
    pack_status status = pack_status::ok;
    long long input_size = 0; // bytes read; the text's size counts tabs as their spaces
    for (;;) {
        long n = text_read(text_buf, sizeof text_buf);
        if (n < 0) {
            report(text_shown, pack_error());
            text_close();
            packed_discard();
            return 1;
        }
        if (n == 0) break;
        input_size += n;
        status = p->feed(text_buf, static_cast<std::size_t>(n));
        if (status == pack_status::refused) high->add(text_buf, static_cast<std::size_t>(n));
        else if (status != pack_status::ok) break;
    }
    status = p->finish();
    high->finish();
    text_close();
    const pack_report& r = p->report();
    switch (status) {
    case pack_status::ok:
        break;
    case pack_status::refused:
        tell_refusals(r, c.settings, *high, text_shown);
        packed_discard();
        return 1;
    case pack_status::write_failed:
        report(doc_shown, pack_error());
        packed_discard();
        return 1;
    case pack_status::no_memory:
        report(text_shown, "a line is too long for the memory");
        packed_discard();
        return 1;
    }
    if (!packed_commit()) {
        report(doc_shown, pack_error());
        return 1;
    }
    if (c.verbose) {
        // The input as read; the text as it is listed back (tabs as their
        // spaces, CR LF as LF, form feeds as their line feeds); the
        // document against the input.
        char sizes[160];
        int n = std::snprintf(sizes, sizeof sizes, "input %lld bytes, text %lld bytes after tabs and line ends, document %lld bytes",
                              input_size, static_cast<long long>(r.text_size), static_cast<long long>(r.doc_size));
        if (input_size > 0 && n > 0 && static_cast<std::size_t>(n) < sizeof sizes)
            std::snprintf(sizes + n, sizeof sizes - static_cast<std::size_t>(n), ", %.3f of the input",
                          static_cast<double>(r.doc_size) / static_cast<double>(input_size));
        report(text_shown, sizes);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    program_start(program_name, broken_pipe::is_an_error);
    program_words(argc, argv);
    command c = scan_options(argc, argv);
    if (c.help) return print_and_exit(usage_text);
    if (c.version) return print_and_exit(version_text);

    if (c.output_name == nullptr && stdout_is_terminal()) {
        report("standard output", "is a terminal; write the document with -o FILE or redirect it");
        return 2;
    }
    if (c.output_name != nullptr && names_terminal(c.output_name)) {
        report(c.output_name, "is a terminal; write the document to a file");
        return 2;
    }
    const char* text_shown = c.input_name != nullptr ? c.input_name : "standard input";
    const char* doc_shown = c.output_name != nullptr ? c.output_name : "standard output";
    if (!text_open(c.input_name)) {
        report(text_shown, pack_error());
        return 1;
    }
    if (c.output_name != nullptr && !c.force && names_text(c.output_name)) {
        report(c.output_name, "is also the input, which its document would replace: a document keeps no "
                              "tab nor CR LF of the text (--force replaces it all the same)");
        text_close();
        return 1;
    }
    if (!packed_create(c.output_name, c.force)) {
        report(packed_is_text() ? text_shown : doc_shown, pack_error());
        text_close();
        return 1;
    }
    return pack(c, text_shown, doc_shown);
}
