// SCRCOPY.COM FILE: copies the text screen (80 x 25 cells of character
// and colour byte, the colour text memory at B800:0000) into FILE, so
// that a test can look at what a program wrote to the console.
// Exit status 0, or 1 when FILE cannot be written.
#include "platform/dos/io.h"
#include "text/report.h"

const char program_name[] = "scrcopy";

namespace {

constexpr dos::word screen_segment = 0xb800;
constexpr dos::word screen_bytes = 80 * 25 * 2;
unsigned char screen[screen_bytes];

// The screen's memory lies outside the program's segment: DS points at it
// for the one copy (ES, the destination, stays the program's).
void copy_screen()
{
    dos::word si = 0;
    dos::word di = dos::offset(screen);
    dos::word cx = screen_bytes / 2;
    asm volatile("pushw %%ds\n\t"
                 "movw %w3, %%ds\n\t"
                 "rep movsw\n\t"
                 "popw %%ds"
                 : "+S"(si), "+D"(di), "+c"(cx)
                 : "r"(screen_segment)
                 : "memory");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 1;
    copy_screen();
    dos::word handle = 0, n = 0;
    if (dos::create(argv[1], handle) != 0) return 1;
    bool ok = dos::write(handle, screen, screen_bytes, n) == 0 && n == screen_bytes;
    return dos::close(handle) == 0 && ok ? 0 : 1;
}
