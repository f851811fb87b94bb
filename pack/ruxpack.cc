// ruxpack: packs a plain text into the shortest document that ruxdoc
// lists back to exactly that text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pack/pack.h"
#include "platform/pack_files.h"
#include "platform/start.h"

#ifndef RUXDOC_VERSION
#define RUXDOC_VERSION "unknown"
#endif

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
    "  -v, --verbose          tell the sizes of the text and the document\n"
    "  -h, --help             show this help\n"
    "      --version          show the version\n"
    "\n"
    "The text is printable ASCII and line feeds; CR LF is read as a line feed.\n"
    "Exit status: 0 written, 1 refused text or I/O error, 2 usage error.\n";

const char* input_name = nullptr;  // null: standard input
const char* output_name = nullptr; // null: standard output
bool verbose = false;
bool force = false;
bool want_help = false;
bool want_version = false;

[[noreturn]] void usage_error(const char* what, const char* why)
{
    std::fprintf(stderr, "ruxpack: %s: %s (ruxpack --help lists the options)\n", what, why);
    std::exit(2);
}

void report(const char* what, const char* why)
{
    std::fprintf(stderr, "ruxpack: %s: %s\n", what, why);
}

void set_tab_width(const char* option, const char* value)
{
    int width = 0;
    const char* p = value;
    for (; *p >= '0' && *p <= '9' && width <= 1000; ++p) width = width * 10 + (*p - '0');
    if (p == value || *p != '\0' || width > 1000) usage_error(option, "the tab width is a number from 0 to 1000");
    pack_tab_width = width;
}

void set_output(const char* option, const char* value)
{
    if (value[0] == '\0') usage_error(option, "needs a file name");
    output_name = std::strcmp(value, "-") == 0 ? nullptr : value;
}

void scan_options(int argc, char** argv)
{
    bool options_end = false;
    bool have_input = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (options_end || word[0] != '-' || word[1] == '\0') {
            if (have_input) usage_error(word, "only one input can be packed");
            have_input = true;
            input_name = std::strcmp(word, "-") == 0 ? nullptr : word;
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
            auto is = [&](const char* option) {
                return std::strlen(option) == length && std::strncmp(name, option, length) == 0;
            };
            bool takes_value = is("output") || is("tab-width");
            const char* value = nullptr;
            if (takes_value) {
                if (equals != nullptr) value = equals + 1;
                else if (i + 1 < argc) value = argv[++i];
                else usage_error(word, "needs a value");
            } else if (equals != nullptr) {
                if (is("form-feed") || is("verbose") || is("force") || is("help") || is("version"))
                    usage_error(word, "takes no value");
                usage_error(word, "unknown option");
            }
            if (is("output")) set_output(word, value);
            else if (is("tab-width")) set_tab_width(word, value);
            else if (is("form-feed")) pack_form_feeds = true;
            else if (is("verbose")) verbose = true;
            else if (is("force")) force = true;
            else if (is("help")) want_help = true;
            else if (is("version")) want_version = true;
            else usage_error(word, "unknown option");
            continue;
        }
        // A cluster of short options; -o and -t take the rest of the word
        // or the next word as their value.
        for (int j = 1; word[j] != '\0'; ++j) {
            char letter = word[j];
            if (letter == 'o' || letter == 't') {
                const char* value = word[j + 1] != '\0' ? word + j + 1 : nullptr;
                if (value == nullptr) {
                    if (i + 1 >= argc) usage_error(word, "needs a value");
                    value = argv[++i];
                }
                if (letter == 'o') set_output(word, value);
                else set_tab_width(word, value);
                break;
            }
            if (letter == 'f') pack_form_feeds = true;
            else if (letter == 'v') verbose = true;
            else if (letter == 'h') want_help = true;
            else {
                char option[3] = {'-', letter, '\0'};
                usage_error(option, "unknown option");
            }
        }
    }
}

bool write_doc(const unsigned char* data, std::size_t size)
{
    return doc_write(data, size);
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

unsigned char text_buf[64 * 1024];

} // namespace

int main(int argc, char** argv)
{
    program_start("ruxpack", broken_pipe::is_an_error);
    scan_options(argc, argv);
    if (want_help) return print_and_exit(usage_text);
    if (want_version) return print_and_exit("ruxpack (ruxdoc) " RUXDOC_VERSION "\n");

    if (output_name == nullptr && stdout_is_terminal()) {
        report("standard output", "is a terminal; write the document with -o FILE or redirect it");
        return 2;
    }
    const char* text_shown = input_name != nullptr ? input_name : "standard input";
    const char* doc_shown = output_name != nullptr ? output_name : "standard output";
    if (!text_open(input_name)) {
        report(text_shown, pack_error());
        return 1;
    }
    if (!doc_create(output_name, force)) {
        report(doc_is_text() ? text_shown : doc_shown, pack_error());
        text_close();
        return 1;
    }

    pack_sink = write_doc;
    pack_start();
    pack_status status = pack_status::ok;
    for (;;) {
        long n = text_read(text_buf, sizeof text_buf);
        if (n < 0) {
            report(text_shown, pack_error());
            text_close();
            doc_discard();
            return 1;
        }
        if (n == 0) break;
        status = pack_feed(text_buf, static_cast<std::size_t>(n));
        if (status != pack_status::ok) break;
    }
    text_close();
    if (status == pack_status::ok) status = pack_finish();

    switch (status) {
    case pack_status::ok:
        break;
    case pack_status::refused:
        std::fprintf(stderr, "ruxpack: %s:%lld:%lld: byte 0x%02X cannot be stored in a document\n", text_shown,
                     static_cast<long long>(refused_line), static_cast<long long>(refused_column), refused_byte);
        doc_discard();
        return 1;
    case pack_status::write_failed:
        report(doc_shown, pack_error());
        doc_discard();
        return 1;
    case pack_status::no_memory:
        report(text_shown, "a line is too long for the memory");
        doc_discard();
        return 1;
    }
    if (!doc_commit()) {
        report(doc_shown, pack_error());
        return 1;
    }
    if (verbose) {
        if (text_size > 0)
            std::fprintf(stderr, "ruxpack: %s: text %lld bytes, document %lld bytes, ratio %.3f\n", text_shown,
                         static_cast<long long>(text_size), static_cast<long long>(doc_size),
                         static_cast<double>(doc_size) / static_cast<double>(text_size));
        else
            std::fprintf(stderr, "ruxpack: %s: text 0 bytes, document 0 bytes\n", text_shown);
    }
    return 0;
}
