#include "text/report.h"
#include "text/text.h"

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

} // namespace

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
