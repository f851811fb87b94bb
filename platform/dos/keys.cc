// The keyboard on MS-DOS: standard input, as DOS's own services see it.
// When it is the console or another character device, input status (0Bh)
// is asked before every document byte and a waiting key read without
// echo (08h); both honour a console break, which is left to DOS. When
// standard input is a file, it is read a byte at a time (3Fh) instead: at
// its end nothing waits. (0Bh says a key waits at the end of a redirected
// file on DOSBox, and 08h then repeats the last byte; MS-DOS says nothing
// waits. Reading the file behaves the same on both.) There are no
// signals: the keyboard's flag stays raised while the listing runs, so
// the listing looks at standard input before every byte.
#include "platform/platform.h"
#include "platform/dos/io.h"

rux::atomic<int> key_waiting{0};

namespace {

enum class key_source { none, device, file };

// The keyboard's state: where keys come from.
struct keyboard {
    key_source from = key_source::none;
};
keyboard keys;

} // namespace

void keys_start(bool doc_on_stdin)
{
    if (doc_on_stdin) return; // standard input is the document
    dos::word info = 0;
    if (dos::device_info(dos::std_input, info) != 0) return; // no standard input: no keys
    keys.from = (info & dos::info_device) != 0 ? key_source::device : key_source::file;
    key_waiting.store(1, rux::memory_order_relaxed); // standard input is looked at before every byte
}

// One code per pass: a cursor or function key gives two (0, then its
// scan code), each compared with 27 on its own pass.
bool keys_escape()
{
    if (keys.from == key_source::device) return dos::input_waiting() && dos::input_char() == 27;
    if (keys.from == key_source::file) {
        unsigned char c = 0;
        dos::word n = 0;
        if (dos::read(dos::std_input, &c, 1, n) == 0 && n == 1) return c == 27;
        keys.from = key_source::none; // its end (or a failed read): no more keys
    }
    return false;
}

// One job on one console: nothing to follow.
void keys_follow_foreground() {}

void keys_stop()
{
    keys.from = key_source::none;
    key_waiting.store(0, rux::memory_order_relaxed);
}

void die(int status)
{
    keys_stop();
    dos::exit(static_cast<unsigned char>(status));
}
