// What both programs do with text, once for every system: string
// comparisons, UTF-8 decoding, the shown form of a name (its control
// characters escaped), and LF written as CR LF. Freestanding, like the
// lister's core that uses it; the systems' layers use it too.
#pragma once

#include <cstddef>
#include <cstdint>

// -- comparisons --------------------------------------------------------

// True when `a` and `b` are the same text.
constexpr bool same_text(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// True when the word is "-", which names standard input (F=-; a file of
// that name is "./-").
constexpr bool names_standard_input(const char* name)
{
    return name[0] == '-' && name[1] == '\0';
}

// -- UTF-8 --------------------------------------------------------------

// What begins at a place of a text in UTF-8.
enum class utf8_form {
    whole, // a well-formed character (ASCII too), of `length` bytes
    cut,   // the `length` bytes left begin a character, which the text
           // ends before it is whole
    bad,   // `length` bytes (1 or more, each 80 to FF) that begin no
           // character: a lone continuation byte, a lead that can begin
           // none (C0, C1, F5 to FF), or a lead and the continuations
           // that may follow it before a byte that may not
};
struct utf8_char {
    utf8_form form;
    std::size_t length;
    std::uint32_t code; // the character, when whole
};

// Decodes the character that begins at `p`, of `size` bytes (1 or more).
// Only the shortest form of a character up to U+10FFFF is whole, and no
// surrogate (U+D800 to U+DFFF) is, unless `surrogates` (WTF-8, which
// carries an unpaired one of a UTF-16 name as the three bytes its code
// would have).
utf8_char utf8_decode(const unsigned char* p, std::size_t size, bool surrogates = false);

// -- the shown form of a name -------------------------------------------

// The character set that names are shown in (by the locale on POSIX
// systems; the system's layer says which at start). Whatever it is, the
// C0 controls and DEL are escaped; a set tells of the bytes 80 to FF.
struct charset {
    // Of a set of 8-bit characters: its first character past 7F; the
    // bytes from 80 to before it are its C1 controls.
    unsigned char first_past_ascii;
    // Of a set of characters of more than one byte (then the above is
    // not used): how many bytes at `p` (in a text ended by NUL, the first
    // of them 80 to FF) are escaped; 0 when they begin a character shown
    // as it is, `plain` its length then.
    std::size_t (*escaped)(const unsigned char* p, std::size_t& plain);
};
// A set of 8-bit characters (the C locale, Latin-1, ...): the bytes 80
// to 9F are its C1 controls (9B is CSI), escaped wherever they stand; A0
// to FF are characters.
inline constexpr charset eight_bit_charset{0xA0, nullptr};
// UTF-8: well-formed characters as they are, but the C1 controls (U+0080
// to U+009F); every other byte 80 to FF escaped.
extern const charset utf8_charset;
// MS-DOS's code page 437: 80 to FF are all characters.
inline constexpr charset cp437_charset{0x80, nullptr};

// The character set names are shown in: eight_bit_charset until told.
// MS-DOS has one, code page 437, which its build tells
// (RUXDOC_NAMES_CP437): there names are shown in it alone, and what only
// the other sets need is left out.
void show_names_in(const charset& set);
const charset& names_charset();

// Writes `text` as a name is shown: each byte of a control character, or
// one that is no character of `set`, in octal (\033); all else as it is.
// Calls `put` with each piece.
using put_call = void (*)(void* context, const char* data, std::size_t size);
void put_shown(const char* text, const charset& set, put_call put, void* context);
// In the character set told (show_names_in).
void put_shown(const char* text, put_call put, void* context);

// -- line ends ----------------------------------------------------------

// Copies bytes of `data` into `out` with each LF as CR LF, as many as
// `room` (2 or more) holds: returns how many bytes of `data` it took,
// and `made` tells how many it wrote.
inline std::size_t lf_to_crlf(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t room,
                              std::size_t& made)
{
    std::size_t taken = 0;
    std::size_t n = 0;
    for (; taken < size; ++taken) {
        const unsigned char c = data[taken];
        if (n + (c == '\n' ? 2 : 1) > room) break;
        if (c == '\n') out[n++] = '\r';
        out[n++] = c;
    }
    made = n;
    return taken;
}
