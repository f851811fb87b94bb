// The keyboard in the page: there is none. The page's Stop button ends
// the listing's worker (a running WebAssembly call cannot be told
// anything while it runs, without memory shared with the page, which a
// page opened from a file may not have): so no key ever waits, and the
// listing never looks for one.
#include "platform/platform.h"
#include "platform/wasm/page_calls.h"

rux::atomic<int> key_waiting{0};

void keys_start(bool) {}

bool keys_escape()
{
    return false;
}

void keys_follow_foreground() {}

void keys_stop() {}

void die(int status)
{
    page_exit(status);
}
