#include "expand/paged_output.h"

void text_out::flush()
{
    RUX_CHECK(start_ <= pos_ && pos_ <= end_);
    auto size = static_cast<std::size_t>(pos_ - start_);
    pos_ = start_;
    if (size == 0) return;
    last_ = start_[size - 1];
    sink_.write(sink_.owner, start_, size);
    if (terminal_) last_write_ = sink_.clock(sink_.owner);
}

void text_out::line_fed()
{
    if (pos_ == end_ || (terminal_ && sink_.clock(sink_.owner) - last_write_ >= line_gap_ms)) flush();
}

key_switched_table live_blocks;

void key_alarm_sounded()
{
    live_blocks.alarm();
}

void key_switched_table::alarm()
{
    // The flag the caller raised is seen before any entry is (the alarm
    // may sound in another thread; see ready()).
    rux::atomic_thread_fence(rux::memory_order_seq_cst);
    whole_.store(0, rux::memory_order_relaxed);
    for (int b = 0; b < 256; ++b) entry_[b].alarm(block_table[static_cast<unsigned char>(b)]);
}

bool key_switched_table::ready(const rux::atomic<int>& key_flag, void (*midway)())
{
    if (key_flag.load(rux::memory_order_relaxed)) return false;
    if (!whole_.load(rux::memory_order_relaxed)) {
        // Marked whole before it is filled: an alarm from here on clears
        // the mark again, and it is filled again after that key. The
        // fences order the filling against an alarm in a signal handler or
        // in another thread (fenced too): either the flag is seen below, or
        // every store of the alarm comes after the filling's.
        whole_.store(1, rux::memory_order_relaxed);
        rux::atomic_thread_fence(rux::memory_order_seq_cst);
        for (int b = 0; b < 256; ++b) {
            if (b == 128 && midway != nullptr) midway();
            entry_[b].fill(block_table[static_cast<unsigned char>(b)]);
        }
        rux::atomic_thread_fence(rux::memory_order_seq_cst);
        if (key_flag.load(rux::memory_order_relaxed)) return false; // the alarm sounded while it was filled
    }
    return true;
}

void stretch_blocks(const key_switched_table& table, expansion_block general, doc_bytes& in,
                    unsigned char*& out, const unsigned char* out_end)
{
    unsigned char* from = in.pos;
    unsigned char* stop = in.end;
    unsigned char* to = out;
    // Each byte stores one block and moves on by its length, at most a
    // block: `to` stays below out_end, where the buffer is written out.
    RUX_CHECK(from <= stop && to < out_end);
    auto fits = static_cast<std::size_t>(out_end - to - 1) / sizeof(expansion_block);
    if (fits == 0) return; // a buffer about to be written, or one too small
    if (static_cast<std::size_t>(stop - from) > fits) stop = from + fits;
    // An end marker put at stop ends the loop there, with no test of its
    // own; the byte it covers is put back.
    unsigned char kept = *stop;
    *stop = 0x00;
    for (;;) {
        const expansion_block block = table[*from];
        if (block & general) break;
        RUX_CHECK(to + sizeof block < out_end);
        __builtin_memcpy(to, &block, sizeof block); // past its length: overwritten next
        to += block_length(block);
        ++from;
    }
    *stop = kept;
    in.pos = from;
    out = to;
}

void list_stretch(paged_output& w, doc_bytes& in, const rux::atomic<int>& key_flag)
{
    const expansion_block general = general_path(w.state, w.out.terminal());
    if (general == block_all) return;
    auto room = static_cast<std::size_t>(w.out.end() - w.out.pos());
    if (w.kernel != nullptr && room >= vector_room(1)) {
        if (key_flag.load(rux::memory_order_relaxed)) return;
        const std::size_t fits = (room - vector_slack) / block_text;
        unsigned char* stop = static_cast<std::size_t>(in.end - in.pos) > fits ? in.pos + fits : in.end;
        // The kernel's room, as expand_kernel asks.
        RUX_CHECK(in.pos <= stop && vector_room(static_cast<std::size_t>(stop - in.pos)) <= room);
        const stretch s = w.kernel(in.pos, stop, w.out.pos(), general, key_flag);
        in.pos += s.in - in.pos;
        w.out.pos() = s.out;
        return;
    }
    if (!live_blocks.ready(key_flag)) return;
    stretch_blocks(live_blocks, general, in, w.out.pos(), w.out.end());
}
