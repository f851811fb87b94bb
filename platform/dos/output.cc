// Standard output and standard error on MS-DOS. Standard output is a
// text stream as on the old system: every line feed is written as
// carriage return and line feed, here in out_write() itself. A write that
// DOS refuses, or one that writes fewer bytes than asked (the disk is
// full), is a failure: nothing is lost silently, and nothing more is
// written after it. Standard error (handle 2, the console under
// COMMAND.COM) is a text stream too.
#include "platform/platform.h"
#include "platform/dos/io.h"

namespace {

// Room for a block of text with each LF grown to CR LF.
constexpr std::size_t text_block = 1024;

// The output's own buffer, for the text with CR LF.
struct output {
    unsigned char text[2 * text_block];
};
output out;

// 0, or why the write failed: DOS's error, or error_disk_full for one
// that wrote fewer bytes than asked.
dos::word write_all(dos::word handle, const unsigned char* data, std::size_t size)
{
    dos::word n = 0;
    auto want = static_cast<dos::word>(size);
    dos::word error = dos::write(handle, data, want, n);
    if (error == 0 && n < want) error = dos::error_disk_full;
    return error;
}

dos::word write_text(dos::word handle, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        std::size_t take = size < text_block ? size : text_block;
        std::size_t n = 0;
        for (std::size_t i = 0; i < take; ++i) {
            if (data[i] == '\n') out.text[n++] = '\r';
            out.text[n++] = data[i];
        }
        if (const dos::word error = write_all(handle, out.text, n)) return error;
        data += take;
        size -= take;
    }
    return 0;
}

} // namespace

// Onto the console or a printer every character goes at once, as the old
// system's stream wrote it; into a file in blocks.
bool out_each_char()
{
    dos::word info = 0;
    return dos::device_info(dos::std_output, info) == 0 && (info & dos::info_device) != 0;
}

// Written a character at a time, the console needs no gathering by the
// clock: no output is a terminal in that sense here (platform.h's
// out_is_terminal, by RUXDOC_NO_TERMINAL).

// Never asked for, as no output is a terminal.
std::uint32_t clock_ms()
{
    return 0;
}

bool out_write(const unsigned char* data, std::size_t size)
{
    const dos::word error = write_text(dos::std_output, data, size);
    if (error != 0) keep_error(error);
    return error == 0;
}

// A failure here keeps the reason of the failure it may be telling of.
void err_write(const char* data, std::size_t size)
{
    write_text(dos::std_error, reinterpret_cast<const unsigned char*>(data), size);
}
