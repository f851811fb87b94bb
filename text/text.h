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
    return same_text(name, "-");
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
// C0 controls and DEL are escaped.
enum class charset {
    // A set of 8-bit characters (the C locale, Latin-1, ...): the bytes
    // 80 to 9F are its C1 controls (9B is CSI), escaped wherever they
    // stand; A0 to FF are characters.
    eight_bit,
    // UTF-8: well-formed characters as they are, but the C1 controls
    // (U+0080 to U+009F); every other byte 80 to FF escaped.
    utf8,
    // MS-DOS's code page 437: 80 to FF are all characters.
    cp437,
};

// The character set names are shown in: eight_bit until told.
void show_names_in(charset set);
charset names_charset();

// Writes `text` as a name is shown: each byte of a control character, or
// one that is no character of `set`, in octal (\033); all else as it is.
// Calls `put` with each piece.
using put_call = void (*)(void* context, const char* data, std::size_t size);
void put_shown(const char* text, charset set, put_call put, void* context);
inline void put_shown(const char* text, put_call put, void* context)
{
    put_shown(text, names_charset(), put, context);
}

// -- line ends ----------------------------------------------------------

// Copies bytes of `data` into `out` with each LF as CR LF, as many as
// `room` (2 or more) holds: returns how many bytes of `data` it took,
// and `made` tells how many it wrote.
std::size_t lf_to_crlf(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t room,
                       std::size_t& made);
