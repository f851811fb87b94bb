// Standard output on Windows. It is a text stream as on the old system:
// every line feed is written as carriage return and line feed, here in
// out_write() itself, so the bytes do not depend on the C library's mode
// for the descriptor. It is written with WriteFile on the standard output
// handle, in blocks; onto a console the writer also sends it at line
// feeds (out_is_terminal), and it goes as UTF-16 with WriteConsoleW, so
// that a name in the missing document's message shows as the characters
// it is (into a file or a pipe the name is UTF-8, as the program has it).
#include "platform/platform.h"
#include "platform/win32/io.h"

#include <windows.h>

bool out_is_terminal()
{
    DWORD mode;
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode) != 0;
}

std::uint32_t clock_ms()
{
    return static_cast<std::uint32_t>(GetTickCount64());
}

bool out_each_char()
{
    return false;
}

namespace {

// Room for a block of output with each LF grown to CR LF.
constexpr std::size_t text_block = 16 * 1024;

enum class out_kind { unknown, console, other };

// Standard output, as the listing writes it.
struct output {
    out_kind kind = out_kind::unknown;
    console_text console;
    unsigned char text[2 * text_block];
};
output out;

} // namespace

bool out_write(const unsigned char* data, std::size_t size)
{
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out.kind == out_kind::unknown) out.kind = is_console(h) ? out_kind::console : out_kind::other;
    DWORD error = 0;
    if (out.kind == out_kind::console) {
        if (out.console.write(h, data, size, error)) return true;
        keep_error(error);
        return false;
    }
    while (size > 0) {
        std::size_t take = size < text_block ? size : text_block;
        std::size_t n = 0;
        for (std::size_t i = 0; i < take; ++i) {
            if (data[i] == '\n') out.text[n++] = '\r';
            out.text[n++] = data[i];
        }
        if (!write_all(h, out.text, n, error)) {
            keep_error(error);
            return false;
        }
        data += take;
        size -= take;
    }
    return true;
}
