/*
 * Runs the lister against one global record, `memory`, in place of a system: reads copy from its
 * document string, and writes append to its output strings. A test fills the record and calls
 * list_in_memory(), which builds an argv and buffers and passes control to run_listing(). A key
 * press is the flag key_waiting, raised at the start or inside a read that reaches the chosen
 * offset; keys_escape() lowers it and tells whether it was Escape. doc_read() goes on from a
 * shared position, while doc_read_at() takes its own offset, so lanes can read in parallel and
 * doc_seek() then sets the shared position.
 */
#include "tests/memory_platform.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/listing.h"
#include "platform/case_names.h"
#include "platform/lane_calls.h"
#include "platform/platform.h"

const char program_name[] = "ruxdoc";

memory_system memory;

// Atomic because a lane's thread may raise it in doc_read_at() while other threads run.
rux::atomic<int> key_waiting{0};

namespace {

void raise_key()
{
    key_waiting.store(1, rux::memory_order_relaxed);
}

} // namespace

bool doc_open(const char*)
{
    // Rewinds the read position alone; bytes_taken keeps its value, so a second run depends on the
    // test resetting the record.
    memory.doc_offset = 0;
    return !memory.doc_missing;
}

// A document in memory is there or not: no folder to look in.
case_matches doc_case_matches(const char*)
{
    return {};
}

// Hands out up to read_size bytes per read. The byte just before the
// escape offset comes in a read of its own, which raises the key: the
// listing takes that byte and then the escape, before the next one.
long doc_read(unsigned char* buf, std::size_t size)
{
    // A position at or past the end gives 0 here; the bare subtraction would wrap to a huge size.
    std::size_t n = memory.doc_offset < memory.doc.size() ? memory.doc.size() - memory.doc_offset : 0;
    if (n > size) n = size;
    if (n > memory.read_size) n = memory.read_size;
    // With escape_at 10, nothing taken yet and large buffers, the first read is cut to 9 bytes;
    // the next has `before` 1, hands out one byte, and brings bytes_taken to 10, which raises the
    // key.
    if (memory.escape_at > memory.bytes_taken) {
        auto before = static_cast<std::size_t>(memory.escape_at - memory.bytes_taken);
        std::size_t limit = before > 1 ? before - 1 : 1;
        if (n > limit) n = limit;
    }
    // The read that finds the end costs time too.
    memory.clock += memory.ms_per_read;
    if (n == 0) return 0;
    std::memcpy(buf, memory.doc.data() + memory.doc_offset, n);
    memory.doc_offset += n;
    memory.bytes_taken += static_cast<long>(n);
    if (memory.escape_at >= 0 && memory.bytes_taken >= memory.escape_at) raise_key();
    return static_cast<long>(n);
}

// -- lanes, when a test asks --------------------------------------------

int doc_lanes()
{
    return memory.lanes_on && !memory.out_terminal ? memory.lane_count : 0;
}

// Both lanes read at once: the document string is only read, and the
// key that a read holds is raised under a lock, by one of them.
std::mutex lanes_key_lock;

// Moves neither doc_offset, bytes_taken nor the clock, so threads may call it together; escape_at
// has no effect on these reads.
long doc_read_at(std::uint64_t offset, unsigned char* buf, std::size_t size)
{
    if (offset >= memory.doc.size()) return 0;
    std::size_t n = memory.doc.size() - static_cast<std::size_t>(offset);
    if (n > size) n = size;
    const auto key = static_cast<std::uint64_t>(memory.lanes_key_at);
    // Half open: a block at 100 of 50 bytes holds keys 100 to 149, not 150.
    const bool holds_key = memory.lanes_key_at >= 0 && offset <= key && key < offset + n;
    if (holds_key || memory.lanes_keys_always) {
        std::lock_guard<std::mutex> held(lanes_key_lock);
        // Stays set until keys_escape() clears it, so several reads in between raise the key once.
        if (!memory.lanes_key_raised) {
            memory.lanes_key_raised = true;
            raise_key();
        }
    }
    std::memcpy(buf, memory.doc.data() + offset, n);
    return static_cast<long>(n);
}

bool doc_seek(std::uint64_t offset)
{
    // bytes_taken follows the seek, so that escape_at still counts from the start of the document.
    memory.doc_offset = memory.last_seek = static_cast<std::size_t>(offset);
    memory.bytes_taken = static_cast<long>(offset);
    return true;
}

bool run_lanes(void (*lane)(int, void*), void* ctx, int count)
{
    memory.lanes_ran = count;
    std::vector<std::thread> others;
    // Lane 0 runs on the calling thread, so a count of 1 starts no thread. The joins below let
    // `ctx` live no longer than this call.
    for (int i = 1; i < count; ++i) others.emplace_back(lane, i, ctx);
    lane(0, ctx);
    for (std::thread& t : others) t.join();
    // More runs than the document has bytes: the listing stands still.
    if (++memory.lane_runs > static_cast<int>(memory.doc.size()) + 1) std::abort();
    return true;
}

// Appends to the same strings as out_write() with no lock, so two lanes must not write at the same
// time.
bool lanes_write(const unsigned char* data, std::size_t size)
{
    return out_write(data, size);
}

bool lane_short_of_processors()
{
    return false;
}

bool lane_waited_past_a_write()
{
    return false;
}

void lanes_wait(const rux::atomic<std::uint32_t>& word, std::uint32_t seen, bool)
{
    while (word.load(rux::memory_order_acquire) == seen) std::this_thread::yield();
}

// lanes_wait() polls the word and does not sleep, so there is nothing to wake.
void lanes_wake(const rux::atomic<std::uint32_t>&) {}

void lanes_write_failed(int) {}

void doc_close() {}

bool doc_is_output()
{
    return false;
}

bool out_each_char()
{
    return false;
}

bool out_is_terminal()
{
    return memory.out_terminal;
}

bool out_write(const unsigned char* data, std::size_t size)
{
    memory.out.append(reinterpret_cast<const char*>(data), size);
    memory.writes.push_back(size);
    return true;
}

std::uint32_t clock_ms()
{
    return memory.clock;
}

const char* last_error()
{
    return "no error";
}

int last_error_code()
{
    return 0;
}

const char* error_text(int)
{
    return "no error";
}

void err_write(const char* data, std::size_t size)
{
    memory.err.append(data, size);
}

void keys_start(bool)
{
    // The flag lives outside `memory`, so resetting the record does not clear a key left from an
    // earlier run.
    key_waiting.store(0, rux::memory_order_relaxed);
    // No read can come before offset 0, so this key has to be raised here.
    if (memory.escape_at == 0) raise_key();
}

bool keys_escape()
{
    key_waiting.store(0, rux::memory_order_relaxed);
    if (memory.lanes_key_raised) {
        // Forgetting the offset makes the key come once, even when the same block is read again.
        if (!memory.lanes_keys_always) memory.lanes_key_at = -1;
        memory.lanes_key_raised = false;
        return memory.lanes_key_is_escape;
    }
    return memory.escape_at >= 0 && memory.bytes_taken >= memory.escape_at;
}

void keys_follow_foreground()
{
    ++memory.foreground_checks;
}

void keys_stop() {}

void die(int)
{
    std::abort(); // the memory system never fails a write
}

int list_in_memory(const std::vector<std::string>& words, std::size_t out_size)
{
    return list_in_memory(words, out_size, 64 * 1024, 0, 0);
}

int list_in_memory(const std::vector<std::string>& words, std::size_t out_size, std::size_t in_size,
                   std::size_t lane_in, std::size_t lane_out)
{
    // Static, so one run at a time: two at once would share these bytes. Sizes asked for beyond
    // the arrays are cut down below without a word.
    static unsigned char out_buffer[128 * 1024];
    static unsigned char in_buffer[64 * 1024 + 1];
    static unsigned char lane_in_buffer[max_lanes][64 * 1024 + 1];
    static unsigned char lane_out_buffer[max_lanes][128 * 1024];
    if (out_size > sizeof out_buffer) out_size = sizeof out_buffer;
    if (in_size > sizeof in_buffer - 1) in_size = sizeof in_buffer - 1;
    if (lane_in > sizeof lane_in_buffer[0] - 1) lane_in = sizeof lane_in_buffer[0] - 1;
    if (lane_out > sizeof lane_out_buffer[0]) lane_out = sizeof lane_out_buffer[0];
    // argv needs writable strings, hence the copy. The program name goes in before any pointer is
    // taken, since inserting later could move the strings.
    std::vector<std::string> kept = words;
    kept.insert(kept.begin(), "ruxdoc");
    std::vector<char*> argv;
    for (std::string& w : kept) argv.push_back(w.data());
    argv.push_back(nullptr);
    listing_buffers buffers{out_buffer, out_size, in_buffer, in_size};
    if (lane_in > 0 && lane_out > 0)
        for (int i = 0; i < max_lanes; ++i) buffers.lanes[i] = {lane_out_buffer[i], lane_out, lane_in_buffer[i], lane_in};
    return run_listing(static_cast<int>(kept.size()), argv.data(), buffers);
}
