// ruxpack: packs a plain text into the shortest document that ruxdoc
// lists back to exactly that text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pack/pack.h"
#include "platform/command_line.h"
#include "platform/pack_files.h"
#include "text/report.h"
#include "platform/start.h"

#ifndef RUXDOC_VERSION
#define RUXDOC_VERSION "unknown"
#endif

const char program_name[] = "ruxpack";

namespace {

const char usage_text[] =
    "Usage: ruxpack [OPTIONS] [INPUT]\n"
    "Packs the plain text INPUT (standard input when absent or -) into a\n"
    "document that ruxdoc lists back to exactly that text.\n"
    "\n"
    "  -o, --output=FILE      write the document to FILE (not standard output)\n"
    "      --force            replace FILE even when it is not writable\n"
    "  -t, --tab-width=N      tab stops every N columns (default 8; 0 refuses tabs)\n"
    "  -f, --form-feed        a form feed starts the next 66-line page\n"
    "  -v, --verbose          tell the sizes of the input, the text and the document\n"
    "  -h, --help             show this help\n"
    "      --version          show the version\n"
    "\n"
    "The text is printable ASCII and line feeds; CR LF is read as a line feed.\n"
    "Exit status: 0 written, 1 refused text or I/O error, 2 usage error.\n";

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

[[noreturn]] void usage_error(const char* what, const char* why)
{
    std::string reason = std::string(why) + " (ruxpack --help lists the options)";
    report(what, reason.c_str());
    std::exit(2);
}

void set_output(command& c, const char* option, const char* value)
{
    if (value[0] == '\0') usage_error(option, "needs a file name");
    c.output_name = std::strcmp(value, "-") == 0 ? nullptr : value;
}

void set_tab_width(command& c, const char* option, const char* value)
{
    int width = 0;
    const char* p = value;
    for (; *p >= '0' && *p <= '9' && width <= 1000; ++p) width = width * 10 + (*p - '0');
    if (p == value || *p != '\0' || width > 1000) usage_error(option, "the tab width is a number from 0 to 1000");
    c.settings.tab_width = width;
}

// The options: each with its short letter (0: none), its long name,
// whether it takes a value, and what it sets.
struct option_spec {
    char letter;
    const char* name;
    bool takes_value;
    void (*set)(command& c, const char* option, const char* value);
};

const option_spec option_table[] = {
    {'o', "output", true, set_output},
    {'t', "tab-width", true, set_tab_width},
    {'f', "form-feed", false, [](command& c, const char*, const char*) { c.settings.form_feeds = true; }},
    {'v', "verbose", false, [](command& c, const char*, const char*) { c.verbose = true; }},
    {0, "force", false, [](command& c, const char*, const char*) { c.force = true; }},
    {'h', "help", false, [](command& c, const char*, const char*) { c.help = true; }},
    {0, "version", false, [](command& c, const char*, const char*) { c.version = true; }},
};

const option_spec* by_letter(char letter)
{
    for (const option_spec& o : option_table)
        if (o.letter != 0 && o.letter == letter) return &o;
    return nullptr;
}

const option_spec* by_name(const char* name, std::size_t length)
{
    for (const option_spec& o : option_table)
        if (std::strlen(o.name) == length && std::strncmp(name, o.name, length) == 0) return &o;
    return nullptr;
}

// Options and the input may come in any order; `--` ends the options. A
// long option's value follows `=` or comes as the next word; a short
// option's value is the rest of its word or the next word, and short
// options without values may be joined (-fv).
command scan_options(int argc, char** argv)
{
    command c;
    bool options_end = false;
    bool have_input = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (options_end || word[0] != '-' || word[1] == '\0') {
            if (have_input) usage_error(word, "only one input can be packed");
            have_input = true;
            c.input_name = std::strcmp(word, "-") == 0 ? nullptr : word;
            continue;
        }
        if (word[1] == '-') {
            if (word[2] == '\0') {
                options_end = true;
                continue;
            }
            const char* name = word + 2;
            const char* equals = std::strchr(name, '=');
            std::size_t length = equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
            const option_spec* o = by_name(name, length);
            if (o == nullptr) usage_error(word, "unknown option");
            const char* value = nullptr;
            if (o->takes_value) {
                if (equals != nullptr) value = equals + 1;
                else if (i + 1 < argc) value = argv[++i];
                else usage_error(word, "needs a value");
            } else if (equals != nullptr) {
                usage_error(word, "takes no value");
            }
            o->set(c, word, value);
            continue;
        }
        for (int j = 1; word[j] != '\0'; ++j) {
            const option_spec* o = by_letter(word[j]);
            if (o == nullptr) {
                char option[3] = {'-', word[j], '\0'};
                usage_error(option, "unknown option");
            }
            if (!o->takes_value) {
                o->set(c, word, nullptr);
                continue;
            }
            const char* value = word[j + 1] != '\0' ? word + j + 1 : nullptr;
            if (value == nullptr) {
                if (i + 1 >= argc) usage_error(word, "needs a value");
                value = argv[++i];
            }
            o->set(c, word, value);
            break;
        }
    }
    return c;
}

int print_and_exit(const char* text)
{
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report("standard output", std::strerror(errno));
        return 1;
    }
    return 0;
}

bool write_doc(void*, const unsigned char* data, std::size_t size)
{
    return packed_write(data, size);
}

unsigned char text_buf[64 * 1024];

// The character a UTF-8 sequence that starts with `lead` stands for, from
// the bytes after it; -1 when they are no such sequence.
long utf8_code_point(unsigned char lead, const unsigned char* after, std::size_t count)
{
    std::size_t need = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC2 && lead <= 0xDF ? 1 : 0;
    if (need == 0 || count < need) return -1;
    long point = lead & (0x3F >> need);
    for (std::size_t i = 0; i < need; ++i) {
        if ((after[i] & 0xC0) != 0x80) return -1;
        point = point << 6 | (after[i] & 0x3F);
    }
    static const long least[] = {0, 0x80, 0x800, 0x10000};
    if (point < least[need] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return -1;
    return point;
}

// The names of the control characters 0x00-0x1F.
const char* const control_names[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US",
};

// Why a refused byte cannot be stored, and what to do about it: "byte
// 0xNN (what it is) cannot be stored in a document" and a hint.
std::string refusal(const pack_report& r, const pack_settings& settings)
{
    unsigned char b = r.refused_byte;
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", b);
    std::string what, hint;
    if (b == '\f') {
        what = "a form feed";
        hint = "; -f makes a form feed start the next 66-line page";
    } else if (b == '\t' && settings.tab_width == 0) {
        what = "a tab";
        hint = " with -t 0; -t N turns a tab into spaces to the next multiple of N columns";
    } else if (b == '\r') {
        what = "a carriage return without a line feed after it";
    } else if (b == '\b') {
        what = "a backspace";
        hint = "; make overstruck text (as man and nroff write it) plain first, for example with col -b";
    } else if (b < 0x20) {
        what = std::string(control_names[b]) + ", a control character";
    } else if (b == 0x7F) {
        what = "DEL, a control character";
    } else {
        long point = utf8_code_point(b, r.refused_after, r.refused_after_count);
        if (point >= 0) {
            char text[48];
            std::snprintf(text, sizeof text, "the first of U+%04lX in UTF-8", point);
            what = text;
        } else {
            what = "not ASCII";
        }
        hint = "; convert the text to ASCII first, for example with iconv -f UTF-8 -t ASCII//TRANSLIT";
    }
    return "byte " + std::string(code) + " (" + what + ") cannot be stored in a document" + hint;
}

// Packs the opened text into the created document; the status to exit
// with.
int pack(const command& c, const char* text_shown, const char* doc_shown)
{
    auto p = std::make_unique<packer>(c.settings, write_doc, nullptr);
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
        if (status != pack_status::ok) break;
    }
    if (status == pack_status::ok) status = p->finish();

    pack_report r = p->report();
    // A character cut at the end of a block: its other bytes from the text.
    while (status == pack_status::refused && r.refused_byte >= 0x80 && r.refused_after_count < 3) {
        long n = text_read(r.refused_after + r.refused_after_count, 3 - r.refused_after_count);
        if (n <= 0) break;
        r.refused_after_count += static_cast<std::size_t>(n);
    }
    text_close();
    switch (status) {
    case pack_status::ok:
        break;
    case pack_status::refused: {
        std::string where = std::string(text_shown) + ":" + std::to_string(r.refused_line) + ":" +
                            std::to_string(r.refused_column);
        report(where.c_str(), refusal(r, c.settings).c_str());
        packed_discard();
        return 1;
    }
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
    if (c.version) return print_and_exit("ruxpack (ruxdoc) " RUXDOC_VERSION "\n");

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
    if (!packed_create(c.output_name, c.force)) {
        report(packed_is_text() ? text_shown : doc_shown, pack_error());
        text_close();
        return 1;
    }
    return pack(c, text_shown, doc_shown);
}
