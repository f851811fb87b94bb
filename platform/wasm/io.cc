// What both programs share in the page: the reason of the last failure,
// as the page's script numbers it (page_calls.h), and the text of such a
// number; and standard error, handed to the script (page_error).
#include "platform/platform.h"
#include "platform/wasm/page_calls.h"

namespace {

int kept_error = page_no_error;

} // namespace

void keep_error(int code)
{
    kept_error = code;
}

const char* error_text(int code)
{
    switch (code) {
    case page_no_error: return "no error";
    case page_not_found: return "the file is gone";
    case page_not_readable: return "the file cannot be read";
    case page_out_of_memory: return "out of memory";
    default: return "unknown error";
    }
}

const char* last_error()
{
    return error_text(kept_error);
}

int last_error_code()
{
    return kept_error;
}

void err_write(const char* data, std::size_t size)
{
    page_error(data, size);
}
