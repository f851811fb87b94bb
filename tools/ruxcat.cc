// ruxcat: the documents' text on standard output, one after another, as
// zcat gives compressed files': each exactly as `ruxdoc F=FILE` lists it
// into a file. A filter: messages go to standard error alone, a document
// that fails is said and the next one listed, and the terminal and the
// keyboard are never touched (paging is the pager's work).
#include <cstring>

#include "driver/listing.h"
#include "driver/program_buffers.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/start.h"

#ifndef RUXDOC_VERSION
#define RUXDOC_VERSION "unknown"
#endif

const char program_name[] = "ruxcat";

namespace {

const char usage_text[] =
    "Usage: ruxcat [OPTION]... [FILE]...\n"
    "Lists the text of each document FILE on standard output, one after\n"
    "another, exactly as ruxdoc F=FILE lists it into a file. With no FILE,\n"
    "or where FILE is -, lists standard input.\n"
    "\n"
    "  --help      show this help\n"
    "  --version   show the version\n"
    "  --          the words after it are all FILEs\n"
    "\n"
    "Where FILE does not exist and its folder holds one file whose name\n"
    "differs only in case, that file is listed, with a note.\n"
    "Exit status: 0 every document listed, 1 one or more could not be\n"
    "opened or read, or standard output not written.\n";

const char version_text[] = "ruxcat (ruxdoc) " RUXDOC_VERSION "\n"
                            "Copyright (c) the ruxdoc authors\n"
                            "License: MIT <https://opensource.org/licenses/MIT>\n";

// A long option as getopt_long takes it: the whole word, or any start of
// it of at least `least` characters (the two options differ in their
// third character).
bool long_option(const char* word, const char* option, std::size_t least = 3)
{
    const std::size_t n = std::strlen(word);
    return n >= least && n <= std::strlen(option) && std::strncmp(word, option, n) == 0;
}

bool write_text(const char* text)
{
    return out_write(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// Lists one document; false when it could not be opened or read.
bool list_one(const char* file, paged_output& w, const listing_buffers& buffers)
{
    case_matches matches;
    const char* name = open_document(file, matches);
    if (name == nullptr) {
        report(file, last_error());
        note_case_matches(file, matches);
        return false;
    }
    if (doc_is_output()) {
        report(name, "input file is output file");
        doc_close();
        return false;
    }
    w.state = listing_state{};
    const listing_end end = list_document(w, buffers);
    doc_close();
    if (end == listing_end::read_failed) {
        report(name, last_error());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    program_start(program_name, broken_pipe::ends_the_program);
    program_words(argc, argv);

    // The options, before the first FILE or anywhere before "--"; the
    // first of --help and --version wins.
    int files = 0;
    bool words_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (words_end || word[0] != '-' || word[1] == '\0') {
            ++files;
        } else if (std::strcmp(word, "--") == 0) {
            words_end = true;
        } else if (long_option(word, "--help") || long_option(word, "--version")) {
            const bool help = word[2] == 'h';
            if (!write_text(help ? usage_text : version_text)) {
                report("standard output", last_error());
                return 1;
            }
            return 0;
        } else {
            report(word, "not an option ruxcat knows (ruxcat --help lists them)");
            return 1;
        }
    }

    const listing_buffers buffers = program_buffers();
    paged_output w = standard_writer(buffers, listing_state{});
    if (files == 0) return list_one("-", w, buffers) ? 0 : 1;
    int status = 0;
    words_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (!words_end && word[0] == '-' && word[1] != '\0') {
            words_end = std::strcmp(word, "--") == 0;
            continue;
        }
        if (!list_one(word, w, buffers)) status = 1;
    }
    return status;
}
