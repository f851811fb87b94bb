/*
 * Empties the output buffer through its sink, and lets a kernel fill that same buffer directly.
 */
#include "expand/paged_output.h"

void text_out::flush()
{
    RUX_CHECK(start_ <= pos_ && pos_ <= end_);
    auto size = static_cast<std::size_t>(pos_ - start_);
    pos_ = start_;
    // An empty flush leaves last_ and last_write_ describing the last real write.
    if (size == 0) return;
    last_ = start_[size - 1];
    sink_.write(sink_.owner, start_, size);
    if (terminal_) last_write_ = sink_.clock(sink_.owner);
}

void text_out::line_fed()
{
    // Unsigned subtraction survives a clock wrap: 4 - 0xFFFFFFFA is 10, enough to flush.
    if (pos_ == end_ || (terminal_ && sink_.clock(sink_.owner) - last_write_ >= line_gap_ms)) flush();
}

void list_stretch(paged_output& w, doc_bytes& in, const rux::atomic<int>& key_flag)
{
    const expansion_block general = general_path(w.state, w.out.terminal());
    // While lines are withheld, in.pos stays put and the caller takes each byte itself.
    if (general == block_all || w.kernel == nullptr) return;
    RUX_CHECK(in.pos <= in.end && w.out.pos() < w.out.end());
    const stretch s = w.kernel(in.pos, in.end, w.out.pos(), w.out.end(), general, key_flag);
    in.pos += s.in - in.pos;
    w.out.pos() = s.out;
    // It leaves the buffer's last byte unwritten: the next put() has room.
    RUX_CHECK(in.pos <= in.end && w.out.pos() < w.out.end());
}
