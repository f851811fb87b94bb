#include "platform/win32_io.h"
#include "platform/report.h"
#include "platform/start.h"

#include <cstdio>

const char* win32_reason(DWORD code)
{
    static char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    if (n == 0) {
        std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(code));
        return text;
    }
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        --n;
    text[n] = '\0';
    return text;
}

bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileType(a) == FILE_TYPE_DISK && GetFileType(b) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

namespace {

// The most that one call is asked to move.
DWORD part_of(std::size_t size)
{
    return size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
}

} // namespace

long read_some(HANDLE h, unsigned char* buf, std::size_t size, DWORD& error)
{
    DWORD got = 0;
    if (!ReadFile(h, buf, part_of(size), &got, nullptr)) {
        DWORD e = GetLastError();
        if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
        error = e;
        return -1;
    }
    return static_cast<long>(got);
}

bool write_all(HANDLE h, const unsigned char* data, std::size_t size, DWORD& error)
{
    while (size > 0) {
        DWORD done = 0;
        if (!WriteFile(h, data, part_of(size), &done, nullptr)) {
            error = GetLastError();
            return false;
        }
        if (done == 0) {
            error = ERROR_WRITE_FAULT;
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

// Standard error is a text stream as on the old system: its line end is
// CR LF.
void err_write(const char* data, std::size_t size)
{
    DWORD kept = GetLastError();
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    char text[1024];
    DWORD ignored = 0;
    while (size > 0) {
        std::size_t n = 0;
        for (; size > 0 && n + 2 <= sizeof text; ++data, --size) {
            if (*data == '\n') text[n++] = '\r';
            text[n++] = *data;
        }
        write_all(h, reinterpret_cast<const unsigned char*>(text), n, ignored);
    }
    SetLastError(kept);
}

// A missing standard handle is no number that a file of the program's
// own could take, and there are no signals to set up.
void program_start(const char*, broken_pipe) {}
