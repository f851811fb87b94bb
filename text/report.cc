#include "text/report.h"

namespace {

// One message, gathered and written in as few writes as it fits.
struct message {
    char buf[512];
    std::size_t n = 0;

    void add(const char* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            if (n == sizeof buf) flush();
            buf[n++] = data[i];
        }
    }
    void add(const char* text)
    {
        while (*text != '\0') add(text++, 1);
    }
    void flush()
    {
        if (n > 0) err_write(buf, n);
        n = 0;
    }
};

void to_message(void* context, const char* data, std::size_t size)
{
    static_cast<message*>(context)->add(data, size);
}

#ifndef RUXDOC_NAMES_CP437
// The length of the well-formed UTF-8 character that begins at `p`, 2 to
// 4 bytes, or 0 when `p` begins none (an ASCII byte, a lone continuation
// byte, a cut or overlong sequence, a surrogate).
std::size_t utf8_length(const unsigned char* p)
{
    const unsigned char c = p[0];
    std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0) return 0;
    // The second byte's range narrows for some leads (no overlong form,
    // no surrogate, nothing past U+10FFFF); the others are 80-BF.
    const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}
#endif

// How many bytes at `p` make one control character, shown escaped: the C0
// controls and DEL; the C1 controls U+0080 to U+009F in UTF-8 (C2 80 to
// C2 9F), and the bytes 80 to 9F outside a UTF-8 character, which a
// terminal of an 8-bit character set takes as C1 controls (9B is CSI).
// 0 when `p` begins a character shown as it is; `plain` its length then.
std::size_t control_length(const unsigned char* p, std::size_t& plain)
{
    plain = 1;
    const unsigned char c = p[0];
    if (c < 0x20 || c == 0x7F) return 1;
    if (c < 0x80) return 0;
#ifdef RUXDOC_NAMES_CP437
    // MS-DOS: the console's code page shows 80 to 9F as letters.
    return 0;
#else
    const std::size_t n = utf8_length(p);
    if (n == 0) return c <= 0x9F ? 1 : 0;
    if (c == 0xC2 && p[1] <= 0x9F) return 2;
    plain = n;
    return 0;
#endif
}

} // namespace

void put_shown(const char* text, void (*put)(void* context, const char* data, std::size_t size), void* context)
{
    const char* plain = text;
    while (*text != '\0') {
        std::size_t length = 0;
        const std::size_t control = control_length(reinterpret_cast<const unsigned char*>(text), length);
        if (control == 0) {
            text += length;
            continue;
        }
        put(context, plain, static_cast<std::size_t>(text - plain));
        for (std::size_t i = 0; i < control; ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            const char escaped[4] = {'\\', static_cast<char>('0' + (c >> 6)),
                                     static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7))};
            put(context, escaped, sizeof escaped);
        }
        text += control;
        plain = text;
    }
    put(context, plain, static_cast<std::size_t>(text - plain));
}

void report(const char* what, std::initializer_list<const char*> why)
{
    message m;
    m.add(program_name);
    m.add(": ");
    put_shown(what, to_message, &m);
    m.add(": ");
    for (const char* part : why) put_shown(part, to_message, &m);
    m.add("\n");
    m.flush();
}
