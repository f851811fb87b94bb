#include "driver/lanes.h"

#include "platform/lane_calls.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t no_block = 0xFFFFFFFF;

struct lanes_run;

struct lane {
    lanes_run* run = nullptr;
    lane_buffers buffers = {};
    std::uint32_t block = 0; // the block being listed
    bool dropped = false;    // its output is not wanted: an earlier block stopped
    // Where this lane stopped: its block (no_block: it did not) and the
    // document offset of the first byte not taken.
    std::uint32_t stopped_block = no_block;
    std::uint64_t stopped_at = 0;
    bool stopped_fewer = false; // there, for lanes_end::fewer
};

struct lanes_run {
    lanes_run(const paged_output& w, std::uint64_t offset, std::size_t size, const rux::atomic<int>& flag)
        : model(w), start(offset), block_size(size), key_flag(flag)
    {
    }

    const paged_output& model;
    std::uint64_t start;     // the document offset of block 0
    std::size_t block_size;
    const rux::atomic<int>& key_flag;
    // The block whose output may be written now: every block before it
    // is written (or dropped) and done with. Only grows.
    rux::atomic<std::uint32_t> turn{0};
    // The first block in which a lane stopped; nothing after it is
    // written. Set before that lane gives up its turn.
    rux::atomic<std::uint32_t> first_stop{no_block};
    rux::atomic<std::uint32_t> write_failed{0};
    // The failed write's reason, kept by the lane that met it, before
    // write_failed is set; read once both lanes are done.
    int write_error = 0;
    int count = 2;
    lane lanes[max_lanes] = {};
};

void stop_at(rux::atomic<std::uint32_t>& first, std::uint32_t block)
{
    std::uint32_t seen = first.load(rux::memory_order_relaxed);
    while (block < seen && !first.compare_exchange_weak(seen, block, rux::memory_order_acq_rel)) {
    }
}

// Waits for the turn of `block`: true when it has come; false when an
// earlier block has ended the listing, so that this one is dropped and
// its turn may never come (the lane of a block between may have gone).
// The lane that stopped the listing gives up its turn after it set
// first_stop, which wakes those waiting to see it. A lane whose turn is
// next (the block before it is being written) looks on for it; one
// further back sleeps until the turn moves: so the lane whose turn comes
// is the one looking on, and runs at once, and no other holds a
// processor meanwhile.
bool wait_turn(const lanes_run& r, std::uint32_t block)
{
    for (;;) {
        std::uint32_t t = r.turn.load(rux::memory_order_acquire);
        if (t == block) return true;
        if (r.first_stop.load(rux::memory_order_acquire) < block) return false;
        lanes_wait(r.turn, t, t + 1 == block);
    }
}

// The lanes' writer: a lane's output goes out in its block's turn, unless
// an earlier block has stopped the listing or a write has failed.
void take_output(void* owner, const unsigned char* data, std::size_t size)
{
    lane& l = *static_cast<lane*>(owner);
    lanes_run& r = *l.run;
    if (l.dropped) return;
    if (!wait_turn(r, l.block) || r.first_stop.load(rux::memory_order_acquire) < l.block ||
        r.write_failed.load(rux::memory_order_relaxed)) {
        l.dropped = true;
        return;
    }
    // One lane writes at a time (the turn), and none after a failure.
    if (!lanes_write(data, size)) {
        r.write_error = last_error_code();
        r.write_failed.store(1, rux::memory_order_relaxed);
        stop_at(r.first_stop, l.block);
        l.dropped = true;
    }
}

// Lanes never write to a terminal: their writer never asks the time.
std::uint32_t no_clock(void*)
{
    return 0;
}

// Takes the bytes of one block as the listing loop would, up to the first
// it cannot take; false when it stopped there.
bool list_block(paged_output& w, doc_bytes& bytes, const rux::atomic<int>& key_flag)
{
    while (bytes.pos != bytes.end) {
        if (key_flag.load(rux::memory_order_relaxed)) return false;
        list_stretch(w, bytes, key_flag);
        if (bytes.pos == bytes.end) break;
        if (key_flag.load(rux::memory_order_relaxed)) return false;
        const unsigned char b = *bytes.pos;
        if (b == 0x00) return false; // the end marker
        ++bytes.pos;
        w.put_byte(b);
    }
    return true;
}

void run_lane(int index, void* ctx)
{
    lanes_run& r = *static_cast<lanes_run*>(ctx);
    lane& l = r.lanes[index];
    const out_sink sink{take_output, no_clock, &l};
    paged_output w{r.model.state, text_out(l.buffers.out, l.buffers.out_size, false, sink), r.model.kernel};
    lane_short_of_processors(); // this thread's waits for a processor counted from here
    int blocks_done = 0;
    int long_waits = 0; // of the last blocks, one after another
    for (auto block = static_cast<std::uint32_t>(index);; block += static_cast<std::uint32_t>(r.count)) {
        if (r.first_stop.load(rux::memory_order_acquire) < block) return; // an earlier block ended it
        l.block = block;
        l.dropped = false;
        const std::uint64_t at = r.start + std::uint64_t{block} * r.block_size;
        const long n = doc_read_at(at, l.buffers.in, r.block_size);
        // The keyboard layer follows the foreground once a block, from
        // the listing's own thread.
        if (index == 0) keys_follow_foreground();
        doc_bytes bytes{l.buffers.in, l.buffers.in + (n > 0 ? n : 0)};
        // A short block is the document's end (as far as it went): the
        // listing goes on from there, and reads again. So it does after a
        // block where one lane fewer would do as well (lanes_end::fewer):
        // a lane that had to wait for a processor, or one of three that
        // waited for its turn longer than a write takes twice in a row
        // (its first wait, while the lanes start together, aside); there
        // the listing goes on with fewer.
        bool stopped =
            n <= 0 || !list_block(w, bytes, r.key_flag) || static_cast<std::size_t>(n) < r.block_size;
        const bool short_of_processors = lane_short_of_processors();
        long_waits = lane_waited_past_a_write() && blocks_done >= 2 ? long_waits + 1 : 0;
        const bool waited_long = long_waits >= 2 && r.count > 2;
        ++blocks_done;
        if (!stopped && (short_of_processors || waited_long)) stopped = l.stopped_fewer = true;
        if (stopped) {
            l.stopped_block = block;
            l.stopped_at = at + static_cast<std::uint64_t>(bytes.pos - l.buffers.in);
            stop_at(r.first_stop, block);
        }
        w.out.flush();
        // The turn passes on (when the block wrote nothing it is waited
        // for here), unless an earlier block ended the listing.
        if (!wait_turn(r, block)) return;
        r.turn.store(block + 1, rux::memory_order_release);
        lanes_wake(r.turn);
        if (stopped || r.write_failed.load(rux::memory_order_relaxed)) return;
    }
}

} // namespace

bool list_in_lanes(const paged_output& w, std::uint64_t offset, const lane_buffers (&buffers)[max_lanes], int count,
                   const rux::atomic<int>& key_flag, lanes_end& end)
{
    std::size_t block_size = buffers[0].in_size;
    for (int i = 1; i < count; ++i)
        if (buffers[i].in_size < block_size) block_size = buffers[i].in_size;
    lanes_run r{w, offset, block_size, key_flag};
    r.count = count;
    for (int i = 0; i < count; ++i) {
        r.lanes[i].run = &r;
        r.lanes[i].buffers = buffers[i];
    }
    if (!run_lanes(run_lane, &r, count)) return false;
    const std::uint32_t first = r.first_stop.load(rux::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (r.lanes[i].stopped_block == first) {
            end.offset = r.lanes[i].stopped_at;
            end.fewer = r.lanes[i].stopped_fewer;
        }
    end.write_failed = r.write_failed.load(rux::memory_order_relaxed) != 0;
    end.write_error = r.write_error;
    return true;
}
