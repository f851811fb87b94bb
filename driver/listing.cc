#include "driver/listing.h"

#include <atomic>
#include <cstring>

#include "driver/options.h"
#include "expand/paged_output.h"
#include "platform/platform.h"
#include "platform/stream.h"

char doc_name[doc_name_size] = "RUX.D0C";
const char* doc_name_overlong = nullptr;

namespace {

// The table the fast path looks every byte up in. It holds block_table
// while no key may be waiting. The keyboard's alarm, which may sound in
// a signal handler, turns every entry into one that needs the general
// path, so that a key stops the fast path before the next byte at the
// cost of no test of its own; the fast path fills it again after the key.
std::atomic<expansion_block> live_blocks[256];
static_assert(std::atomic<expansion_block>::is_always_lock_free); // stored by a signal handler
volatile std::sig_atomic_t live_blocks_stale = 1;                // to be filled from block_table

void key_alarm_sounded()
{
    live_blocks_stale = 1;
    for (auto& block : live_blocks) block.store(block_general, std::memory_order_relaxed);
}

// The listing's common case, done with the streams' pointers held in
// registers: bytes taken straight from the document buffer while no key
// is waiting (the table above, looked at for every byte) and lines are
// being written, each stored as its block while the output buffer has
// room for a whole block. It writes for those bytes exactly what
// put_literal and put_expansion write; it stops at the first byte that
// needs more (the end marker, the longest runs, line feeds that need a
// margin after them), which the loop below then takes the general way.
void list_stretch()
{
    if (line_no < first_line) return;
    if (key_waiting) return;
    if (live_blocks_stale) {
        live_blocks_stale = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        for (std::size_t i = 0; i < block_table.size(); ++i)
            live_blocks[i].store(block_table[i], std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (key_waiting) return; // the alarm sounded while the table was filled
    }
    const expansion_block general = left_margin > 0 ? block_general | block_lines : block_general;
    unsigned char* in = in_pos;
    unsigned char* stop = in_end;
    unsigned char* out = out_pos;
    // Each byte stores one block and moves on by its length, at most a
    // block: out stays below out_end, where the buffer is written out.
    auto fits = static_cast<std::size_t>(out_end - out - 1) / sizeof(expansion_block);
    if (fits == 0) return; // a character device's output, or a buffer about to be written
    if (static_cast<std::size_t>(stop - in) > fits) stop = in + fits;
    // An end marker put at stop ends the loop there, with no test of its
    // own; the byte it covers is put back.
    unsigned char kept = *stop;
    *stop = 0x00;
    for (;;) {
        const expansion_block block = live_blocks[*in].load(std::memory_order_relaxed);
        if (block & general) break;
        std::memcpy(out, &block, sizeof block); // past its length: overwritten next
        out += block_length(block);
        ++in;
    }
    *stop = kept;
    in_pos = in;
    out_pos = out;
    // line_no is not counted here: once it has reached first_line it
    // decides nothing more, and the general path, which alone can see it
    // below first_line, counts every line feed it meets.
}

} // namespace

int run_listing(int argc, char** argv)
{
    scan_options(argc, argv);

    const char* name = doc_name_overlong != nullptr ? doc_name_overlong : doc_name;
    if (doc_name_overlong != nullptr || !doc_open(name)) {
        out_text("\r\nCan't find ");
        out_text(name);
        out_flush();
        return 3;
    }

    if (doc_is_output()) {
        report(name, "input file is output file");
        doc_close();
        return 1;
    }

    keys_start(key_alarm_sounded);
    const char* read_failure = nullptr;
    for (;;) {
        list_stretch();
        if (key_waiting && keys_escape()) break;
        int b = doc_get();
        if (b < 0) {
            if (b == doc_error) read_failure = last_error();
            break;
        }
        if (b == 0x00) break; // the end marker
        auto byte = static_cast<unsigned char>(b);
        if (classify(byte) == byte_class::literal)
            put_literal(byte);
        else
            put_expansion(byte);
    }
    keys_stop();
    out_flush();
    doc_close();
    if (read_failure != nullptr) {
        report(name, read_failure);
        return 1;
    }
    return 0;
}
