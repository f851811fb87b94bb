// The operating-system layer on Windows.
//
// Standard output is a text stream as on the old system: every line feed
// is written as carriage return and line feed, here in out_write() itself,
// so the bytes do not depend on the C library's mode for the descriptor.
// It is written with WriteFile on the standard output handle, in blocks;
// onto a console the writer also sends it at line feeds (out_is_terminal),
// and it goes as UTF-16 with WriteConsoleW, so that a name in the missing
// document's message shows as the characters it is (into a file or a pipe
// the name is UTF-8, as the program has it).
//
// The keyboard is live only when standard input is a console (and standard
// output is not a pipe, so that a pager downstream keeps the keyboard).
// Then a thread of its own waits on the console's input and, when a key
// is pressed, raises key_waiting and sounds the listing's alarm; the
// listing reads the console only then, and between keys takes its fast
// path as it does without a console. The console's mode is never
// changed: Ctrl-C and Ctrl-Break keep the system's handling, and no
// handler is installed.
#include "platform/platform.h"
#include "platform/win32_io.h"

#include <cstdlib>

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
    std::wstring wide;
    if (!to_utf16(name, wide)) {
        saved_error = ERROR_INVALID_NAME;
        return false;
    }
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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

bool doc_is_output()
{
    return same_file(doc_handle, GetStdHandle(STD_OUTPUT_HANDLE));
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

bool out_each_char()
{
    return false;
}

namespace {

// Room for a block of output with each LF grown to CR LF.
constexpr std::size_t text_block = 16 * 1024;
unsigned char text_buf[2 * text_block];

} // namespace

namespace {

enum class out_kind { unknown, console, other };
out_kind out_is = out_kind::unknown;
console_text out_console;

} // namespace

bool out_write(const unsigned char* data, std::size_t size)
{
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out_is == out_kind::unknown) out_is = is_console(h) ? out_kind::console : out_kind::other;
    if (out_is == out_kind::console) return out_console.write(h, data, size, saved_error);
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

int last_error_code()
{
    return static_cast<int>(saved_error);
}

const char* error_text(int code)
{
    return win32_reason(static_cast<DWORD>(code));
}


// -- the keyboard -----------------------------------------------------

rux::atomic<int> key_waiting{0};

namespace {

HANDLE key_in = nullptr;         // the console's input: standard input
HANDLE watcher = nullptr;        // the thread that waits for keys
HANDLE stop_watching = nullptr;  // set by keys_stop(): the watcher ends
HANDLE keys_taken = nullptr;     // set by keys_escape(): watch again
key_alarm alarm_hook = nullptr;  // called as key_waiting is raised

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

// A keystroke is a key going down. Its release, the mouse, the focus, the
// menu and a new buffer size are events of the console's queue too, but
// no keystroke.
bool is_keystroke(const INPUT_RECORD& r)
{
    return r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown;
}

// The Escape key gives the character 27 (as does Ctrl-[); a console made
// from a terminal's bytes may give the key alone, with no character.
bool is_escape(const INPUT_RECORD& r)
{
    if (!is_keystroke(r)) return false;
    const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
    return k.uChar.UnicodeChar == 27 || (k.wVirtualKeyCode == VK_ESCAPE && k.uChar.UnicodeChar == 0);
}

enum class queue_holds { nothing, keystroke, failure };

// Takes the events at the head of the queue that are no keystroke, so
// that the console stops being signalled for them, and tells whether a
// keystroke waits behind them. Keystrokes are left for keys_escape().
queue_holds look_at_queue()
{
    INPUT_RECORD events[64];
    for (;;) {
        DWORD n = 0;
        if (!PeekConsoleInputW(key_in, events, 64, &n)) return queue_holds::failure;
        if (n == 0) return queue_holds::nothing;
        DWORD others = 0;
        while (others < n && !is_keystroke(events[others])) ++others;
        if (others == 0) return queue_holds::keystroke;
        DWORD taken = 0;
        if (!ReadConsoleInputW(key_in, events, others, &taken)) return queue_holds::failure;
    }
}

// The watcher: waits for the console's input, and when a keystroke waits
// raises key_waiting and sounds the alarm, as a signal handler would on
// POSIX; then it waits until keys_escape() has read the keys before it
// looks at the console again. It never reads a keystroke itself.
DWORD WINAPI watch_keys(void*)
{
    for (;;) {
        HANDLE input[2] = {stop_watching, key_in};
        if (WaitForMultipleObjects(2, input, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
        queue_holds q = look_at_queue();
        if (q == queue_holds::failure) return 0; // no keyboard from here on
        if (q == queue_holds::nothing) continue;
        key_waiting.store(1);
        if (alarm_hook != nullptr) alarm_hook();
        HANDLE taken[2] = {stop_watching, keys_taken};
        if (WaitForMultipleObjects(2, taken, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
    }
}

void close_handle(HANDLE& h)
{
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
}

} // namespace

void keys_start(key_alarm alarm)
{
    // With the document on standard input, the console (if it is one) is
    // the document.
    if (doc_on_stdin || !in_is_console() || out_is_pipe()) return;
    key_in = GetStdHandle(STD_INPUT_HANDLE);
    alarm_hook = alarm;
    stop_watching = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    keys_taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (stop_watching != nullptr && keys_taken != nullptr)
        watcher = CreateThread(nullptr, 64 * 1024, watch_keys, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (watcher == nullptr) { // the listing goes on without the keyboard
        close_handle(stop_watching);
        close_handle(keys_taken);
        alarm_hook = nullptr;
    }
}

// Reads the keystrokes that wait, up to and including an Escape, so that
// what is typed after it is left to the program that reads the console
// next. A cursor or function key is one keystroke with no character, and
// is thrown away like every other key. Ctrl-C and Ctrl-Break never come
// here: the console handles them (its input stays processed).
bool keys_escape()
{
    if (watcher == nullptr || key_waiting.exchange(0) == 0) return false; // the watcher is not waiting
    bool escape = false;
    INPUT_RECORD events[64];
    DWORD n = 0;
    while (!escape && PeekConsoleInputW(key_in, events, 64, &n) && n > 0) {
        DWORD take = 0;
        while (take < n && !escape) escape = is_escape(events[take++]);
        DWORD taken = 0;
        if (!ReadConsoleInputW(key_in, events, take, &taken)) break;
    }
    // After Escape the listing ends: the watcher waits, and takes nothing
    // more from the console, until keys_stop().
    if (!escape) SetEvent(keys_taken);
    return escape;
}

// A console program has no job control to follow.
void keys_follow_foreground() {}

void keys_stop()
{
    if (watcher != nullptr) {
        SetEvent(stop_watching);
        WaitForSingleObject(watcher, INFINITE);
        close_handle(watcher);
        close_handle(stop_watching);
        close_handle(keys_taken);
    }
    key_waiting.store(0, rux::memory_order_relaxed);
    alarm_hook = nullptr;
}

void die(int status)
{
    keys_stop();
    std::exit(status);
}
