#include "tests/memory_platform.h"

#include <cstdlib>
#include <cstring>

#include "driver/listing.h"
#include "platform/platform.h"

const char program_name[] = "ruxdoc";

memory_system memory;

std::atomic<int> key_waiting{0};

namespace {

key_alarm alarm_hook = nullptr;

void raise_key()
{
    key_waiting.store(1, std::memory_order_relaxed);
    if (alarm_hook != nullptr) alarm_hook();
}

} // namespace

bool doc_open(const char*)
{
    memory.doc_offset = 0;
    return !memory.doc_missing;
}

// Hands out up to read_size bytes per read. The byte just before the
// escape offset comes in a read of its own, which raises the key: the
// listing takes that byte and then the escape, before the next one.
long doc_read(unsigned char* buf, std::size_t size)
{
    std::size_t n = memory.doc.size() - memory.doc_offset;
    if (n > size) n = size;
    if (n > memory.read_size) n = memory.read_size;
    if (memory.escape_at > memory.bytes_taken) {
        auto before = static_cast<std::size_t>(memory.escape_at - memory.bytes_taken);
        std::size_t limit = before > 1 ? before - 1 : 1;
        if (n > limit) n = limit;
    }
    memory.clock += memory.ms_per_read;
    if (n == 0) return 0;
    std::memcpy(buf, memory.doc.data() + memory.doc_offset, n);
    memory.doc_offset += n;
    memory.bytes_taken += static_cast<long>(n);
    if (memory.escape_at >= 0 && memory.bytes_taken >= memory.escape_at) raise_key();
    return static_cast<long>(n);
}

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

void err_write(const char* data, std::size_t size)
{
    memory.err.append(data, size);
}

void keys_start(key_alarm alarm)
{
    alarm_hook = alarm;
    key_waiting.store(0, std::memory_order_relaxed);
    if (memory.escape_at == 0) raise_key();
}

bool keys_escape()
{
    key_waiting.store(0, std::memory_order_relaxed);
    return memory.escape_at >= 0 && memory.bytes_taken >= memory.escape_at;
}

void keys_follow_foreground()
{
    ++memory.foreground_checks;
}

void keys_stop()
{
    alarm_hook = nullptr;
}

void die(int)
{
    std::abort(); // the memory system never fails a write
}

int list_in_memory(const std::vector<std::string>& words, std::size_t out_size)
{
    static unsigned char out_buffer[128 * 1024];
    static unsigned char in_buffer[64 * 1024 + 1];
    if (out_size > sizeof out_buffer) out_size = sizeof out_buffer;
    std::vector<std::string> kept = words;
    kept.insert(kept.begin(), "ruxdoc");
    std::vector<char*> argv;
    for (std::string& w : kept) argv.push_back(w.data());
    argv.push_back(nullptr);
    return run_listing(static_cast<int>(kept.size()), argv.data(),
                       {out_buffer, out_size, in_buffer, sizeof in_buffer - 1});
}
