// The document on MS-DOS: a file opened read-only (3Dh), or standard
// input (F=-, handle 0), read with 3Fh.
#include "platform/platform.h"
#include "platform/dos/io.h"

namespace {

constexpr dos::word no_handle = 0xffff;

// The open document.
struct document {
    dos::word handle = no_handle;
    bool on_stdin = false; // F=-: standard input, not closed
};
document doc;

} // namespace

// Open (3Dh) fails on a folder and on an empty name, as it should.
bool doc_open(const char* name)
{
    if (names_standard_input(name)) {
        doc.handle = dos::std_input;
        doc.on_stdin = true;
        return true;
    }
    dos::word h = no_handle;
    const dos::word error = dos::open_read(name, h);
    if (error != 0) {
        keep_error(error);
        return false;
    }
    doc.handle = h;
    return true;
}

long doc_read(unsigned char* buf, std::size_t size)
{
    dos::word n = 0;
    dos::word want = size < 0x8000 ? static_cast<dos::word>(size) : dos::word{0x8000};
    const dos::word error = dos::read(doc.handle, buf, want, n);
    if (error == 0) return n;
    keep_error(error);
    return -1;
}

void doc_close()
{
    if (doc.handle != no_handle && !doc.on_stdin) dos::close(doc.handle);
    doc.handle = no_handle;
}

// DOS tells no file apart from another by any number, so a document that
// is also standard output is not found out here.
bool doc_is_output()
{
    return false;
}
