// Standard output and standard error in the page: each block is handed
// to the script (page_write, page_error), which keeps the text. The text
// is written as the lister makes it, each line ended by LF: the page
// saves it so, or with CR LF when asked.
#include "platform/platform.h"
#include "platform/wasm/page_calls.h"

// Blocks, as into a file.
bool out_each_char()
{
    return false;
}

// No output is a terminal (RUXDOC_NO_TERMINAL): the clock is never asked.
std::uint32_t clock_ms()
{
    return 0;
}

bool out_write(const unsigned char* data, std::size_t size)
{
    page_write(data, size);
    return true;
}

void err_write(const char* data, std::size_t size)
{
    page_error(data, size);
}
