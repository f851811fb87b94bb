#include "text/text.h"

utf8_char utf8_decode(const unsigned char* p, std::size_t size, bool surrogates)
{
    const unsigned char lead = p[0];
    if (lead < 0x80) return {utf8_form::whole, 1, lead};
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (n == 0) return {utf8_form::bad, 1, 0};
    // The second byte's range narrows for some leads (no overlong form,
    // no surrogate, nothing past U+10FFFF); the others are 80 to BF.
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED && !surrogates ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    std::uint32_t code = lead & (0x7Fu >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if (i == size) return {utf8_form::cut, i, 0};
        const unsigned char b = p[i];
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {utf8_form::bad, i, 0};
        code = code << 6 | (b & 0x3Fu);
    }
    return {utf8_form::whole, n, code};
}

namespace {

// A character is 4 bytes at most, and the text's NUL ends any before it.
std::size_t utf8_escaped(const unsigned char* p, std::size_t& plain)
{
    const utf8_char u = utf8_decode(p, 4);
    if (u.form != utf8_form::whole || u.code <= 0x9F) return u.length;
    plain = u.length;
    return 0;
}

} // namespace

const charset utf8_charset{0, utf8_escaped};

namespace {

// The module's one setting, written at start by the system's layer,
// before any thread of the program's own.
struct text_settings {
    const charset* names;
};
#ifdef RUXDOC_NAMES_CP437
text_settings settings{&cp437_charset};
#else
text_settings settings{&eight_bit_charset};
#endif

} // namespace

void show_names_in(const charset& set)
{
    settings.names = &set;
}

const charset& names_charset()
{
    return *settings.names;
}

void put_shown(const char* text, const charset& set, put_call put, void* context)
{
#ifdef RUXDOC_NAMES_CP437
    constexpr bool letters_past_ascii = true; // no byte 80 to FF escaped
#else
    constexpr bool letters_past_ascii = false;
#endif
    auto p = reinterpret_cast<const unsigned char*>(text);
    auto plain = p;
    while (*p != '\0') {
        const unsigned char c = *p;
        std::size_t length = 1;
        std::size_t escaped = c < 0x20 || c == 0x7F;
        if (c >= 0x80 && !letters_past_ascii)
            escaped = set.escaped != nullptr ? set.escaped(p, length) : c < set.first_past_ascii;
        if (escaped == 0) {
            p += length;
            continue;
        }
        put(context, reinterpret_cast<const char*>(plain), static_cast<std::size_t>(p - plain));
        do {
            const char octal[4] = {'\\', static_cast<char>('0' + (*p >> 6)), static_cast<char>('0' + ((*p >> 3) & 7)),
                                   static_cast<char>('0' + (*p & 7))};
            put(context, octal, sizeof octal);
            ++p;
        } while (--escaped > 0);
        plain = p;
    }
    put(context, reinterpret_cast<const char*>(plain), static_cast<std::size_t>(p - plain));
}

void put_shown(const char* text, put_call put, void* context)
{
    put_shown(text, *settings.names, put, context);
}
