// The reason of the lister's last failure on MS-DOS, as DOS numbers it,
// and the text of such a number.
#include "platform/platform.h"
#include "platform/dos/io.h"

dos::word kept_error = 0;

const char* error_text(int code)
{
    switch (code) {
    case dos::error_disk_full: return "disk full";
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 6: return "invalid handle";
    default: return code == 0 ? "no error" : "DOS error";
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
