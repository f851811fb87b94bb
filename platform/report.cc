/*
 * Gathers an error line in a stack buffer and passes it to err_write. put_shown cuts the caller's
 * texts at control bytes and sends the pieces, with octal escapes between, through a callback into
 * that buffer.
 */
#include "platform/report.h"

namespace {

// One message, gathered and written in as few writes as it fits.
struct message {
    char buf[512];
    std::size_t n = 0;

    void add(const char* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            // Emptied before the store, so n stays a valid index; a message over 512 bytes takes
            // several writes.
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

} // namespace

void put_shown(const char* text, void (*put)(void* context, const char* data, std::size_t size), void* context)
{
    const char* plain = text;
    for (; *text != '\0'; ++text) {
        auto c = static_cast<unsigned char>(*text);
        // Bytes from 0x80 up, as in UTF-8, pass unchanged; a signed char would put them below
        // 0x20.
        if (c >= 0x20 && c != 0x7F) continue;
        put(context, plain, static_cast<std::size_t>(text - plain));
        // Line feed (10) becomes \012, DEL \177.
        const char escaped[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                 static_cast<char>('0' + (c & 7))};
        put(context, escaped, sizeof escaped);
        plain = text + 1;
    }
    // The size may be 0 here.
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
    // The message has no destructor to write out the rest.
    m.flush();
}
