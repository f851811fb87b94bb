// The operating-system layer on Windows.
//
// Standard output is a text stream as on the old system: every line feed
// is written as carriage return and line feed, here in out_write() itself,
// so the bytes do not depend on the C library's mode for the descriptor.
// It is written with WriteFile on the standard output handle, in blocks;
// onto a console the writer also sends it at line feeds (out_is_terminal).
//
// The keyboard is live only when standard input is a console (and standard
// output is not a pipe, so that a pager downstream keeps the keyboard);
// then key_waiting stays set and keys_escape() looks at the console before
// every document byte: _kbhit() never waits, _getch() takes one code
// without echo. A cursor or function key gives two codes (0 or 0xE0, then
// its scan code); each is taken on a pass of its own. Ctrl-C and
// Ctrl-Break keep the system's handling: no handler is installed.
#include "platform/platform.h"
#include "platform/win32_io.h"

#include <cstdlib>

#include <conio.h>
#include <windows.h>

namespace {

HANDLE doc_handle = INVALID_HANDLE_VALUE;
bool doc_on_stdin = false; // the document is standard input: not closed, no keyboard
DWORD saved_error = 0;

} // namespace

// -- the document -----------------------------------------------------

// Read-only, untranslated. A folder cannot be opened this way (the open
// fails with "access denied"), so it is a failed open, as it should be.
bool doc_open(const char* name)
{
    if (name[0] == '-' && name[1] == '\0') {
        doc_handle = GetStdHandle(STD_INPUT_HANDLE);
        doc_on_stdin = true;
        return true;
    }
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        saved_error = GetLastError();
        return false;
    }
    doc_handle = h;
    return true;
}

long doc_read(unsigned char* buf, std::size_t size)
{
    return read_some(doc_handle, buf, size, saved_error);
}

void doc_close()
{
    if (doc_handle != INVALID_HANDLE_VALUE && !doc_on_stdin) CloseHandle(doc_handle);
    doc_handle = INVALID_HANDLE_VALUE;
    doc_on_stdin = false;
}

// -- standard output and error ----------------------------------------

bool out_is_terminal()
{
    DWORD mode;
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode) != 0;
}

std::uint32_t clock_ms()
{
    return static_cast<std::uint32_t>(GetTickCount64());
}

namespace {

// Room for a block of output with each LF grown to CR LF.
constexpr std::size_t text_block = 16 * 1024;
unsigned char text_buf[2 * text_block];

} // namespace

bool out_write(const unsigned char* data, std::size_t size)
{
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    while (size > 0) {
        std::size_t take = size < text_block ? size : text_block;
        std::size_t n = 0;
        for (std::size_t i = 0; i < take; ++i) {
            if (data[i] == '\n') text_buf[n++] = '\r';
            text_buf[n++] = data[i];
        }
        if (!write_all(h, text_buf, n, saved_error)) return false;
        data += take;
        size -= take;
    }
    return true;
}

const char* last_error()
{
    return win32_reason(saved_error);
}


// -- the keyboard -----------------------------------------------------

std::atomic<int> key_waiting{0};

namespace {

bool keys_live = false;
key_alarm alarm_hook = nullptr;

bool in_is_console()
{
    DWORD mode;
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
           GetConsoleMode(h, &mode) != 0;
}

bool out_is_pipe()
{
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
}

} // namespace

void keys_start(key_alarm alarm)
{
    // With the document on standard input, the console (if it is one) is
    // the document.
    if (doc_on_stdin || !in_is_console() || out_is_pipe()) return;
    keys_live = true;
    alarm_hook = alarm;
    key_waiting.store(1, std::memory_order_relaxed); // the console is looked at before every byte
    if (alarm_hook != nullptr) alarm_hook();
}

// One code per pass: Escape (27) stops; the two codes of a cursor or
// function key are compared with 27 each on its own pass.
bool keys_escape()
{
    if (!keys_live || !_kbhit()) return false;
    return _getch() == 27;
}

// A console program has no job control to follow.
void keys_follow_foreground() {}

void keys_stop()
{
    keys_live = false;
    key_waiting.store(0, std::memory_order_relaxed);
    alarm_hook = nullptr;
}

void die(int status)
{
    keys_stop();
    std::exit(status);
}
