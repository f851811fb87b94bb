#include "driver/options.h"

namespace {

constexpr int page_length = 66;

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

bool is_option_letter(char letter)
{
    return letter == 'F' || letter == 'I' || letter == 'L' || letter == 'M' || letter == 'P';
}

} // namespace

bool ignored_word(const char* word)
{
    return word[0] != '\0' && !is_option_letter(option_letter(word)) && !help_word(word) &&
           !same(word, "--version");
}

std::int16_t read_number(const char* text)
{
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::uint16_t value = 0; // unsigned: the low 16 bits, without overflow
    for (; *text >= '0' && *text <= '9'; ++text)
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    return static_cast<std::int16_t>(value);
}

options scan_options(int argc, char** argv)
{
    options read;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] == '\0') continue;
        if (help_word(word)) {
            read.help = true;
            continue;
        }
        if (same(word, "--version")) {
            read.version = true;
            continue;
        }
        char letter = option_letter(word);
        // The second character is the separator, whatever it is; a word
        // of one character has an empty value.
        const char* value = word[1] != '\0' ? word + 2 : word + 1;
        switch (letter) {
        case 'F':
        case 'I':
            read.doc_name = value;
            break;
        case 'L':
        case 'M':
            read.state.left_margin = read_number(value);
            if (read.state.left_margin > 0) read.margin_spaces += read.state.left_margin;
            break;
        case 'P':
            read.state.first_line = std::int64_t{page_length} * (read_number(value) - 1);
            break;
        default:
            break;
        }
    }
    return read;
}
