// The document on Windows: a file opened read-only by its name, through
// the system's wide calls (the name is UTF-8 here), or standard input
// (F=-), read as it comes.
#include "platform/platform.h"
#include "platform/win32/io.h"

#include <string>

#include <windows.h>

namespace {

// The open document.
struct document {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool on_stdin = false; // F=-: standard input, not closed
};
document doc;

} // namespace

// Read-only, untranslated. A folder cannot be opened this way (the open
// fails with "access denied"), so it is a failed open, as it should be.
bool doc_open(const char* name)
{
    if (names_standard_input(name)) {
        doc.handle = GetStdHandle(STD_INPUT_HANDLE);
        doc.on_stdin = true;
        return true;
    }
    std::wstring wide;
    if (!to_utf16(name, wide)) {
        keep_error(ERROR_INVALID_NAME);
        return false;
    }
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        keep_error(GetLastError());
        return false;
    }
    doc.handle = h;
    return true;
}

long doc_read(unsigned char* buf, std::size_t size)
{
    DWORD error = 0;
    const long n = read_some(doc.handle, buf, size, error);
    if (n < 0) keep_error(error);
    return n;
}

bool doc_is_output()
{
    return same_file(doc.handle, GetStdHandle(STD_OUTPUT_HANDLE));
}

void doc_close()
{
    if (doc.handle != INVALID_HANDLE_VALUE && !doc.on_stdin) CloseHandle(doc.handle);
    doc.handle = INVALID_HANDLE_VALUE;
    doc.on_stdin = false;
}
