// The key-sequence reader: tells the Escape key from the other keys in
// the bytes a terminal sends, however its reads cut them.
//
// A key is one byte, or a sequence that begins with ESC: ESC [ (CSI)
// takes parameters and intermediates (0x20-0x3F) up to a final byte
// (0x40-0x7E), as the cursor keys and most function keys send; ESC O
// (SS3) takes parameters (0x30-0x3F) up to a final byte (0x20-0x7E), as
// F1-F4 and the keypad send; ESC and any other byte is that key with Alt;
// ESC ESC is Alt with the key that the second ESC begins. A byte that
// cannot go on a sequence is a key of its own. The Escape key is an ESC
// that nothing follows: once no more bytes are queued, the reader asks
// for a wait (as terminal programs wait, about 25 ms), and an ESC that
// the wait brings nothing after is the Escape key.
//
// A pure function of the bytes read and whether more are queued, kept
// from one read to the next in one object, with no system call: the
// keyboard layer reads and waits, and this decides. Freestanding.
#pragma once

#include <cstddef>

// What the keys read so far say, once no more bytes are queued.
enum class keys_read {
    others,     // keys, none of them Escape (or a sequence not yet ended)
    wait,       // an ESC that may begin a sequence: wait for more, then ask again
    escape,     // the Escape key
};

class key_reader {
public:
    // How long to wait, in milliseconds, for the rest of a sequence after
    // an ESC before it is the Escape key.
    static constexpr int escape_wait_ms = 25;

    // Takes the bytes of one read, in order.
    void take(const unsigned char* bytes, std::size_t count);

    // Once no more bytes are queued: `waited` says that the wait asked
    // for last has passed with nothing more. After the Escape key the
    // reader starts afresh.
    keys_read at_end(bool waited);

    // Forgets a sequence begun (a new listing, a terminal taken again).
    void reset() { part_ = part::none; }

    // The keys read whole so far: a sequence is one key, once it ends;
    // so is a sequence cut short by a byte that cannot go on it (the byte
    // is a key of its own), and so is the Escape key. Every other byte is
    // a key: the reader knows no character set.
    unsigned long keys() const { return keys_; }

private:
    // How far the keys are into a sequence.
    enum class part : unsigned char { none, escape, csi, ss3 };
    void take_byte(unsigned char c);

    part part_ = part::none;
    unsigned long keys_ = 0;
};
