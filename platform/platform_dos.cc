// The lister's operating-system layer on MS-DOS: INT 21h services
// (dos_io.h), no C library.
//
// Standard output is a text stream as on the old system: every line feed
// is written as carriage return and line feed, here in out_write()
// itself. A write that DOS refuses, or one that writes fewer bytes than
// asked (the disk is full), is a failure: nothing is lost silently, and
// nothing more is written after it.
//
// The keyboard is standard input, as DOS's own services see it. When it
// is the console or another character device, input status (0Bh) is
// asked before every document byte and a waiting key read without echo
// (08h); both honour a console break, which is left to DOS. When standard
// input is a file, it is read a byte at a time (3Fh) instead: at its end
// nothing waits. (0Bh says a key waits at the end of a redirected file on
// DOSBox, and 08h then repeats the last byte; MS-DOS says nothing waits.
// Reading the file behaves the same on both.) There are no signals: the
// keyboard's flag stays raised while the listing runs, so the listing
// looks at standard input before every byte.
#include "platform/platform.h"
#include "platform/command_line.h"
#include "platform/start.h"
#include "platform/dos_io.h"

namespace {

constexpr dos::word no_handle = 0xffff;
// Not a DOS error code: a write that wrote fewer bytes than asked.
constexpr dos::word error_disk_full = 0xffff;

dos::word doc_handle = no_handle;
dos::word saved_error = 0;

} // namespace

// -- the document -----------------------------------------------------

// Open (3Dh) fails on a folder and on an empty name, as it should.
// F=-: the document is standard input (handle 0), which then is no
// keyboard.
bool doc_on_stdin = false;

bool doc_open(const char* name)
{
    if (name[0] == '-' && name[1] == '\0') {
        doc_handle = dos::std_input;
        doc_on_stdin = true;
        return true;
    }
    dos::word h = no_handle;
    saved_error = dos::open_read(name, h);
    if (saved_error != 0) return false;
    doc_handle = h;
    return true;
}

long doc_read(unsigned char* buf, std::size_t size)
{
    dos::word n = 0;
    dos::word want = size < 0x8000 ? static_cast<dos::word>(size) : dos::word{0x8000};
    saved_error = dos::read(doc_handle, buf, want, n);
    return saved_error != 0 ? -1 : n;
}

void doc_close()
{
    if (doc_handle != no_handle && !doc_on_stdin) dos::close(doc_handle);
    doc_handle = no_handle;
}

// -- standard output and error ----------------------------------------

// Onto the console or a printer every character goes at once, as the old
// system's stream wrote it; into a file in blocks.
bool out_each_char()
{
    dos::word info = 0;
    return dos::device_info(dos::std_output, info) == 0 && (info & dos::info_device) != 0;
}

// Written a character at a time, the console needs no gathering by the
// clock: no output is a terminal in that sense here (platform.h's
// out_is_terminal, by RUXDOC_NO_TERMINAL).

// Never asked for, as no output is a terminal.
std::uint32_t clock_ms()
{
    return 0;
}

namespace {

// Room for a block of text with each LF grown to CR LF.
constexpr std::size_t text_block = 1024;
unsigned char text_buf[2 * text_block];

// A write that succeeds leaves the reason of the last failure as it was:
// the missing document's message is written before its reason is read.
bool write_all(dos::word handle, const unsigned char* data, std::size_t size)
{
    dos::word n = 0;
    auto want = static_cast<dos::word>(size);
    dos::word error = dos::write(handle, data, want, n);
    if (error == 0 && n < want) error = error_disk_full;
    if (error != 0) saved_error = error;
    return error == 0;
}

bool write_text(dos::word handle, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        std::size_t take = size < text_block ? size : text_block;
        std::size_t n = 0;
        for (std::size_t i = 0; i < take; ++i) {
            if (data[i] == '\n') text_buf[n++] = '\r';
            text_buf[n++] = data[i];
        }
        if (!write_all(handle, text_buf, n)) return false;
        data += take;
        size -= take;
    }
    return true;
}


} // namespace

bool out_write(const unsigned char* data, std::size_t size)
{
    return write_text(dos::std_output, data, size);
}

const char* error_text(int code)
{
    switch (code) {
    case error_disk_full: return "disk full";
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 6: return "invalid handle";
    default: return code == 0 ? "no error" : "DOS error";
    }
}

const char* last_error()
{
    return error_text(saved_error);
}

int last_error_code()
{
    return saved_error;
}

// Standard error (handle 2, the console under COMMAND.COM) is a text
// stream too. A failure there keeps the reason of the failure it may be
// telling of.
void err_write(const char* data, std::size_t size)
{
    dos::word kept = saved_error;
    write_text(dos::std_error, reinterpret_cast<const unsigned char*>(data), size);
    saved_error = kept;
}


// DOS tells no file apart from another by any number, so a document that
// is also standard output is not found out here.
bool doc_is_output()
{
    return false;
}

// No descriptor can be missing and there are no signals to set up.
void program_start(const char*, broken_pipe) {}

// The words split from the command tail are the program's words.
void program_words(int&, char**&) {}

// -- the keyboard -----------------------------------------------------

rux::atomic<int> key_waiting{0};

namespace {

enum class key_source { none, device, file };
key_source keys_from = key_source::none;

} // namespace

void keys_start(key_alarm alarm)
{
    if (doc_on_stdin) return; // standard input is the document
    dos::word info = 0;
    if (dos::device_info(dos::std_input, info) != 0) return; // no standard input: no keys
    keys_from = (info & dos::info_device) != 0 ? key_source::device : key_source::file;
    key_waiting.store(1, rux::memory_order_relaxed); // standard input is looked at before every byte
    if (alarm != nullptr) alarm();
}

// One code per pass: a cursor or function key gives two (0, then its
// scan code), each compared with 27 on its own pass.
bool keys_escape()
{
    if (keys_from == key_source::device) return dos::input_waiting() && dos::input_char() == 27;
    if (keys_from == key_source::file) {
        unsigned char c = 0;
        dos::word n = 0;
        if (dos::read(dos::std_input, &c, 1, n) == 0 && n == 1) return c == 27;
        keys_from = key_source::none; // its end (or a failed read): no more keys
    }
    return false;
}

// One job on one console: nothing to follow.
void keys_follow_foreground() {}

void keys_stop()
{
    keys_from = key_source::none;
    key_waiting.store(0, rux::memory_order_relaxed);
}

void die(int status)
{
    keys_stop();
    dos::exit(static_cast<unsigned char>(status));
}
