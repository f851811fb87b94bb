/*
 * Turns the command line into the settings a listing starts from. scan_options hands each word
 * after the program's name to read_word, which classifies it and points into it, then folds the
 * readings into one options value in order. A later name, margin or page word replaces an earlier
 * one, while the margins' spaces add up. No text is copied, so the words must outlive the result.
 */
#include "driver/options.h"

namespace {

bool same(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

bool help_word(const char* word)
{
    return same(word, "--help") || same(word, "-h") || same(word, "/?");
}

char option_letter(const char* word)
{
    char letter = word[0];
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

word_is option_kind(char letter)
{
    switch (letter) {
    case 'F':
    case 'I':
        return word_is::name;
    case 'L':
    case 'M':
        return word_is::margin;
    case 'P':
        return word_is::page;
    default:
        return word_is::ignored;
    }
}

bool odd_separator(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

} // namespace

word_reading read_word(const char* word)
{
    word_reading r;
    // Returning here keeps word[1] below from being read past the terminator of an empty word.
    if (word[0] == '\0') return r;
    if (help_word(word)) {
        r.kind = word_is::help;
        return r;
    }
    if (same(word, "--version")) {
        r.kind = word_is::version;
        return r;
    }
    r.kind = option_kind(option_letter(word));
    if (r.kind == word_is::ignored) return r;
    r.letter = option_letter(word);
    // The second character is the separator, whatever it is; a word of
    // one character has an empty value.
    r.value = word[1] != '\0' ? word + 2 : word + 1;
    r.odd_separator = odd_separator(word[1]);
    return r;
}

std::int16_t read_number(const char* text)
{
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::uint16_t value = 0; // unsigned: the low 16 bits, without overflow
    // The value wraps modulo 65536 at each digit: 40000 ends as -25536, and 65537 as 1.
    for (; *text >= '0' && *text <= '9'; ++text)
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    return static_cast<std::int16_t>(value);
}

options scan_options(int argc, char** argv)
{
    options read;
    for (int i = 1; i < argc; ++i) {
        word_reading r = read_word(argv[i]);
        switch (r.kind) {
        case word_is::help:
            // Whichever of help and version comes first shuts the other out, so both are never
            // set.
            read.help = !read.version;
            break;
        case word_is::version:
            read.version = !read.help;
            break;
        case word_is::name:
            read.doc_name = r.value;
            read.doc_word = argv[i];
            break;
        case word_is::margin:
            read.state.left_margin = read_number(r.value);
            // L=5 and then M=3 leave left_margin 3 but margin_spaces 8; zero and negative margins
            // add nothing.
            if (read.state.left_margin > 0) read.margin_spaces += read.state.left_margin;
            break;
        case word_is::page:
            // P=3 gives 66 * 2 = 132; P=0, or a value without digits, gives -66.
            read.state.first_line = std::int64_t{page_length} * (read_number(r.value) - 1);
            read.page_word = argv[i];
            break;
        case word_is::empty:
        case word_is::ignored:
            break;
        }
    }
    return read;
}
