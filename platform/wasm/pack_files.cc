// The packer's files in the page: the text is the file the person chose,
// which the page's script reads (page_open, page_read, as the lister's
// document), and the document is handed to the script as it is written
// (page_packed), which keeps it until the packer has finished: only then
// does the page offer it. Nothing here is a terminal or the text itself.
#include "platform/pack_files.h"
#include "platform/platform.h"
#include "platform/wasm/page_calls.h"

extern "C" {
// Takes `size` bytes of the document being made.
RUX_PAGE_CALL(packed) void page_packed(const unsigned char* data, std::size_t size);
// The document made so far is no document: the packer gave it up (the
// page offers a document only after the packer ended with status 0).
RUX_PAGE_CALL(packed_discard) void page_packed_discard();
}

bool text_open(const char*)
{
    const int error = page_open();
    if (error != 0) keep_error(error);
    return error == 0;
}

long text_read(unsigned char* buf, std::size_t size)
{
    const long n = page_read(buf, size);
    if (n >= 0) return n;
    keep_error(static_cast<int>(-n));
    return -1;
}

void text_close() {}

bool names_text(const char*)
{
    return false;
}

bool stdout_is_terminal()
{
    return false;
}

bool names_terminal(const char*)
{
    return false;
}

bool packed_create(const char*, bool)
{
    return true;
}

bool packed_is_text()
{
    return false;
}

bool packed_write(const unsigned char* data, std::size_t size)
{
    page_packed(data, size);
    return true;
}

bool packed_commit()
{
    return true;
}

void packed_discard()
{
    page_packed_discard();
}

const char* pack_error()
{
    return last_error();
}
