// The keyboard on Windows. It is live only when standard input is a
// console (and standard output is not a pipe, so that a pager downstream
// keeps the keyboard). Then a thread of its own waits on the console's
// input and, when a key is pressed, raises key_waiting; the listing reads
// the console only then, and between keys takes its fast path as it does
// without a console. The console's
// mode is never changed: Ctrl-C and Ctrl-Break keep the system's
// handling, and no handler is installed.
#include "platform/platform.h"

#include <cstdlib>

#include <windows.h>

rux::atomic<int> key_waiting{0};

namespace {

// The keyboard's state, all of it; the watcher reads it too.
struct keyboard {
    HANDLE in = nullptr;            // the console's input: standard input
    HANDLE watcher = nullptr;       // the thread that waits for keys
    HANDLE stop_watching = nullptr; // set by keys_stop(): the watcher ends
    HANDLE keys_taken = nullptr;    // set by keys_escape(): watch again
};
keyboard keys;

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
        if (!PeekConsoleInputW(keys.in, events, 64, &n)) return queue_holds::failure;
        if (n == 0) return queue_holds::nothing;
        DWORD others = 0;
        while (others < n && !is_keystroke(events[others])) ++others;
        if (others == 0) return queue_holds::keystroke;
        DWORD taken = 0;
        if (!ReadConsoleInputW(keys.in, events, others, &taken)) return queue_holds::failure;
    }
}

// The watcher: waits for the console's input, and when a keystroke waits
// raises key_waiting, as a signal handler would on POSIX; then it waits
// until keys_escape() has read the keys before it looks at the console
// again. It never reads a keystroke itself.
DWORD WINAPI watch_keys(void*)
{
    for (;;) {
        HANDLE input[2] = {keys.stop_watching, keys.in};
        if (WaitForMultipleObjects(2, input, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
        queue_holds q = look_at_queue();
        if (q == queue_holds::failure) return 0; // no keyboard from here on
        if (q == queue_holds::nothing) continue;
        key_waiting.store(1);
        HANDLE taken[2] = {keys.stop_watching, keys.keys_taken};
        if (WaitForMultipleObjects(2, taken, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
    }
}

void close_handle(HANDLE& h)
{
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
}

} // namespace

void keys_start(bool doc_on_stdin)
{
    // With the document on standard input, the console (if it is one) is
    // the document.
    if (doc_on_stdin || !in_is_console() || out_is_pipe()) return;
    keys.in = GetStdHandle(STD_INPUT_HANDLE);
    keys.stop_watching = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    keys.keys_taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (keys.stop_watching != nullptr && keys.keys_taken != nullptr)
        keys.watcher = CreateThread(nullptr, 64 * 1024, watch_keys, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (keys.watcher == nullptr) { // the listing goes on without the keyboard
        close_handle(keys.stop_watching);
        close_handle(keys.keys_taken);
    }
}

// Reads the keystrokes that wait, up to and including an Escape, so that
// what is typed after it is left to the program that reads the console
// next. A cursor or function key is one keystroke with no character, and
// is thrown away like every other key. Ctrl-C and Ctrl-Break never come
// here: the console handles them (its input stays processed).
bool keys_escape()
{
    if (keys.watcher == nullptr || key_waiting.exchange(0) == 0) return false; // the watcher is not waiting
    bool escape = false;
    INPUT_RECORD events[64];
    DWORD n = 0;
    while (!escape && PeekConsoleInputW(keys.in, events, 64, &n) && n > 0) {
        DWORD take = 0;
        while (take < n && !escape) escape = is_escape(events[take++]);
        DWORD taken = 0;
        if (!ReadConsoleInputW(keys.in, events, take, &taken)) break;
    }
    // After Escape the listing ends: the watcher waits, and takes nothing
    // more from the console, until keys_stop().
    if (!escape) SetEvent(keys.keys_taken);
    return escape;
}

// A console program has no job control to follow.
void keys_follow_foreground() {}

void keys_stop()
{
    if (keys.watcher != nullptr) {
        SetEvent(keys.stop_watching);
        WaitForSingleObject(keys.watcher, INFINITE);
        close_handle(keys.watcher);
        close_handle(keys.stop_watching);
        close_handle(keys.keys_taken);
    }
    key_waiting.store(0, rux::memory_order_relaxed);
}

void die(int status)
{
    keys_stop();
    std::exit(status);
}
