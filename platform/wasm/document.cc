// The document in the page: the file the person chose, which the page's
// script reads (page_open, page_read). Standard input is no document
// here: every name lists the chosen file.
#include "platform/platform.h"
#include "platform/wasm/page_calls.h"

namespace {

// How the reads went: the script asks once the listing is over, to tell
// the end of the file from the end marker.
struct document {
    bool open = false;
    bool at_end = false;     // a read found the end of the file
    bool read_failed = false; // a read failed
};
document doc;

} // namespace

bool doc_open(const char*)
{
    doc = {};
    const int error = page_open();
    if (error != 0) {
        keep_error(error);
        return false;
    }
    doc.open = true;
    return true;
}

long doc_read(unsigned char* buf, std::size_t size)
{
    const long n = page_read(buf, size);
    if (n < 0) {
        doc.read_failed = true;
        keep_error(static_cast<int>(-n));
        return -1;
    }
    if (n == 0) doc.at_end = true;
    return n;
}

// The page's text is no file: never the document.
bool doc_is_output()
{
    return false;
}

void doc_close()
{
    doc.open = false;
}

// How the last listing ended, for the script: 1 at the end of the file,
// 2 after a failed read, 0 otherwise (the end marker, or no listing).
extern "C" __attribute__((export_name("page_doc_end"))) int page_doc_end()
{
    return doc.read_failed ? 2 : doc.at_end ? 1 : 0;
}
