// The packer's files on Windows. A document named on the command line is
// written to a new file in the same folder and moved over the name only
// when it is complete, so that a refused text, a failed write or the end
// of the program by Ctrl-C, Ctrl-Break or a kill leaves the old file as it
// was. Until then the new file is marked for deletion, so the system
// removes it on every way out, however the program ends.
//
// All bytes pass untranslated: the document is binary, and the text is
// read as stored (the packer itself reads CR LF as a line feed). Typed at
// a console, the text ends at Ctrl-Z as console input does. Names are
// UTF-8 and opened with the system's wide calls (see win32/io.h).
#include "platform/pack_files.h"
#include "platform/win32/io.h"

#include <cstdio>
#include <string>

#include <windows.h>

namespace {

HANDLE text_handle = INVALID_HANDLE_VALUE;
bool text_is_stdin = false;
bool text_is_console = false;
bool text_ended = false; // a console's Ctrl-Z was read

HANDLE packed_handle = INVALID_HANDLE_VALUE;
bool packed_is_stdout = false;
bool packed_in_temp = false; // written to `wide_temp`, moved over `wide_target` at the end
std::string target;
std::wstring wide_target; // the same names for the system
std::wstring wide_temp;

DWORD saved_error = 0;
bool same_as_text = false; // packed_create() refused to write over the text

bool fail()
{
    saved_error = GetLastError();
    return false;
}

// Marks the open file `h` for deletion when its last handle goes (on),
// or keeps it (off).
bool delete_on_close(HANDLE h, bool on)
{
    FILE_DISPOSITION_INFO info = {};
    info.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// The name for the system's wide calls; false, with the reason kept,
// when it is no UTF-8.
bool wide_name(const std::string& name, std::wstring& wide)
{
    if (to_utf16(name.c_str(), wide)) return true;
    saved_error = ERROR_INVALID_NAME;
    return false;
}

// The folder of `name` with its separator, or "" for the current one.
std::string folder_of(const std::string& name)
{
    std::string::size_type end = name.find_last_of("/\\:");
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

} // namespace

bool text_open(const char* name)
{
    text_ended = false;
    if (name == nullptr) {
        text_handle = GetStdHandle(STD_INPUT_HANDLE);
        text_is_stdin = true;
        text_is_console = is_console(text_handle);
        return true;
    }
    std::wstring wide;
    if (!wide_name(name, wide)) return false;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail();
    text_handle = h;
    text_is_stdin = false;
    text_is_console = is_console(h);
    return true;
}

long text_read(unsigned char* buf, std::size_t size)
{
    if (text_ended) return 0;
    long n = read_some(text_handle, buf, size, saved_error);
    if (n <= 0) return n;
    auto got = static_cast<DWORD>(n);
    if (text_is_console) {
        for (DWORD i = 0; i < got; ++i) {
            if (buf[i] == 0x1A) { // Ctrl-Z: the end of what is typed
                text_ended = true;
                return static_cast<long>(i);
            }
        }
    }
    return static_cast<long>(got);
}

void text_close()
{
    if (!text_is_stdin && text_handle != INVALID_HANDLE_VALUE) CloseHandle(text_handle);
    text_handle = INVALID_HANDLE_VALUE;
    text_is_stdin = false;
}

bool stdout_is_terminal()
{
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

bool names_text(const char* name)
{
    std::wstring wide;
    if (!to_utf16(name, wide)) return false;
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool same = same_file(text_handle, h);
    CloseHandle(h);
    return same;
}

bool names_terminal(const char* name)
{
    std::wstring wide;
    if (!to_utf16(name, wide)) return false;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool console = is_console(h);
    CloseHandle(h);
    return console;
}

// A file that is there already is replaced whatever its attributes, so
// `force` changes nothing here: a read-only file fails as it always does.
bool packed_create(const char* name, bool)
{
    packed_in_temp = false;
    same_as_text = false;
    if (name == nullptr) {
        if (same_file(text_handle, GetStdHandle(STD_OUTPUT_HANDLE))) {
            same_as_text = true;
            return false;
        }
        packed_handle = GetStdHandle(STD_OUTPUT_HANDLE);
        packed_is_stdout = true;
        return true;
    }
    packed_is_stdout = false;
    target = name;

    // A name that is there already: a device (NUL, a printer port, a
    // pipe) is written in place; a file is replaced at the end. A name
    // that cannot be written (a folder, a read-only file) fails here.
    if (!wide_name(target, wide_target)) return false;
    HANDLE h = CreateFileW(wide_target.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        if (GetFileType(h) != FILE_TYPE_DISK) {
            packed_handle = h;
            return true;
        }
        CloseHandle(h);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return fail();
    }

    std::string folder = folder_of(target);
    for (unsigned attempt = 0;; ++attempt) {
        char tail[64];
        std::snprintf(tail, sizeof tail, ".ruxpack-%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()),
                      attempt);
        if (!wide_name(folder + tail, wide_temp)) return false;
        h = CreateFileW(wide_temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        if (GetLastError() != ERROR_FILE_EXISTS || attempt >= 1000) return fail();
    }
    if (!delete_on_close(h, true)) {
        saved_error = GetLastError();
        CloseHandle(h);
        DeleteFileW(wide_temp.c_str());
        return false;
    }
    packed_handle = h;
    packed_in_temp = true;
    return true;
}

bool packed_is_text()
{
    return same_as_text;
}

bool packed_write(const unsigned char* data, std::size_t size)
{
    return write_all(packed_handle, data, size, saved_error);
}

bool packed_commit()
{
    if (packed_is_stdout) return true;
    HANDLE h = packed_handle;
    packed_handle = INVALID_HANDLE_VALUE;
    if (!packed_in_temp) return CloseHandle(h) != 0 || fail();
    packed_in_temp = false;
    if (!FlushFileBuffers(h) || !delete_on_close(h, false)) {
        saved_error = GetLastError();
        CloseHandle(h); // still marked: the system removes it
        return false;
    }
    if (!CloseHandle(h) ||
        !MoveFileExW(wide_temp.c_str(), wide_target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        saved_error = GetLastError();
        DeleteFileW(wide_temp.c_str());
        return false;
    }
    return true;
}

void packed_discard()
{
    if (!packed_is_stdout && packed_handle != INVALID_HANDLE_VALUE) CloseHandle(packed_handle);
    packed_handle = INVALID_HANDLE_VALUE;
    packed_in_temp = false; // the system removed it with its handle
}

const char* pack_error()
{
    if (same_as_text) return "input file is output file";
    return win32_reason(saved_error);
}
