#include "text/text.h"

namespace {

// The module's one setting, written at start by the system's layer,
// before any thread of the program's own.
struct text_settings {
    charset names = charset::eight_bit;
};
text_settings settings;

} // namespace

utf8_char utf8_decode(const unsigned char* p, std::size_t size, bool surrogates)
{
    const unsigned char lead = p[0];
    if (lead < 0x80) return {utf8_form::whole, 1, lead};
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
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

void show_names_in(charset set)
{
    settings.names = set;
}

charset names_charset()
{
    return settings.names;
}

namespace {

// How many bytes at `p` (of `size`, 1 or more) the shown form escapes; 0
// when `p` begins a character shown as it is, `plain` its length then.
std::size_t escaped_length(const unsigned char* p, std::size_t size, charset set, std::size_t& plain)
{
    plain = 1;
    const unsigned char c = p[0];
    if (c < 0x20 || c == 0x7F) return 1;
    if (c < 0x80) return 0;
    switch (set) {
    case charset::eight_bit:
        return c <= 0x9F ? 1 : 0;
    case charset::cp437:
        return 0;
    case charset::utf8:
        break;
    }
    const utf8_char u = utf8_decode(p, size);
    if (u.form != utf8_form::whole || u.code <= 0x9F) return u.length;
    plain = u.length;
    return 0;
}

} // namespace

void put_shown(const char* text, charset set, put_call put, void* context)
{
    std::size_t size = 0;
    while (text[size] != '\0') ++size;
    const char* plain = text;
    const char* end = text + size;
    while (text < end) {
        std::size_t length = 0;
        const std::size_t escaped = escaped_length(reinterpret_cast<const unsigned char*>(text),
                                                   static_cast<std::size_t>(end - text), set, length);
        if (escaped == 0) {
            text += length;
            continue;
        }
        put(context, plain, static_cast<std::size_t>(text - plain));
        for (std::size_t i = 0; i < escaped; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            const char octal[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                   static_cast<char>('0' + (c & 7))};
            put(context, octal, sizeof octal);
        }
        text += escaped;
        plain = text;
    }
    put(context, plain, static_cast<std::size_t>(text - plain));
}

std::size_t lf_to_crlf(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t room,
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
