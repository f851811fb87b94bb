#include "driver/listing.h"

#include "driver/options.h"
#include "expand/paged_output.h"
#include "platform/platform.h"

namespace {

constexpr int doc_end = -1;   // no more bytes
constexpr int doc_error = -2; // a read failed; last_error() tells why

// The document, read in blocks and handed out a byte at a time. Before
// each read, what the listing wrote so far goes out onto a terminal (the
// read may wait); after it, the keyboard follows the foreground, so that
// a job brought to the foreground without a signal takes the terminal
// at the latest with the next block.
struct document {
    unsigned char* buf;
    std::size_t size;
    text_out& out;
    doc_bytes bytes{buf, buf}; // read and not yet taken

    int get() { return bytes.pos != bytes.end ? *bytes.pos++ : refill(); }

    int refill()
    {
        out.flush_before_read();
        long n = doc_read(buf, size);
        keys_follow_foreground();
        if (n <= 0) {
            bytes.pos = bytes.end = buf;
            return n == 0 ? doc_end : doc_error;
        }
        bytes.pos = buf + 1;
        bytes.end = buf + n;
        return buf[0];
    }
};

} // namespace

int run_listing(int argc, char** argv, const listing_buffers& buffers)
{
    options words = scan_options(argc, argv);
    paged_output w{words.state, text_out(buffers.out, buffers.out_size, out_is_terminal())};
    for (std::int64_t i = 0; i < words.margin_spaces; ++i) w.out.put(' ');

    if (!doc_open(words.doc_name)) {
        w.out.put_text("\r\nCan't find ");
        w.out.put_text(words.doc_name);
        w.out.flush();
        return 3;
    }

    document doc{buffers.in, buffers.in_size, w.out};
    keys_start(key_alarm_sounded);
    bool read_failed = false;
    for (;;) {
        list_stretch(w, doc.bytes, key_waiting);
        if (key_waiting.load(std::memory_order_relaxed) && keys_escape()) break;
        int b = doc.get();
        if (b < 0) {
            read_failed = b == doc_error;
            break;
        }
        if (b == 0x00) break; // the end marker
        auto byte = static_cast<unsigned char>(b);
        if (classify(byte) == byte_class::literal)
            w.put_literal(byte);
        else
            w.put_expansion(byte);
    }
    keys_stop();
    w.out.flush();
    doc_close();
    if (read_failed) {
        report(words.doc_name, last_error());
        return 1;
    }
    return 0;
}
