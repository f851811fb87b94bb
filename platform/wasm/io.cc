// The reason of the lister's last failure in the page, as the page's
// script numbers it (page_calls.h), and the text of such a number.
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
