#include "platform/platform_memory.h"

#include <cstring>

#include "driver/listing.h"
#include "expand/paged_output.h"
#include "platform/platform.h"
#include "platform/stream.h"

const char* program_name = "ruxdoc";

std::string memory_doc;
bool memory_doc_missing = false;
std::string memory_out;
long memory_escape_at = -1;
std::size_t memory_read_size = 1;

namespace {
std::size_t doc_offset = 0; // bytes handed to the reader so far
long bytes_taken = 0;       // bytes the listing took, for memory_escape_at
key_alarm alarm_hook = nullptr;

void raise_key()
{
    key_waiting = 1;
    if (alarm_hook != nullptr) alarm_hook();
}
} // namespace

volatile std::sig_atomic_t key_waiting = 0;

bool doc_open(const char*)
{
    doc_offset = 0;
    return !memory_doc_missing;
}

// Hands out up to memory_read_size bytes per read. The byte just before
// the escape offset comes in a read of its own, which raises the key:
// the listing takes that byte and then the escape, before the next one.
long doc_read(unsigned char* buf, std::size_t size)
{
    std::size_t n = memory_doc.size() - doc_offset;
    if (n > size) n = size;
    if (n > memory_read_size) n = memory_read_size;
    if (memory_escape_at > bytes_taken) {
        auto before = static_cast<std::size_t>(memory_escape_at - bytes_taken);
        std::size_t limit = before > 1 ? before - 1 : 1;
        if (n > limit) n = limit;
    }
    if (n == 0) return 0;
    std::memcpy(buf, memory_doc.data() + doc_offset, n);
    doc_offset += n;
    bytes_taken += static_cast<long>(n);
    if (memory_escape_at >= 0 && bytes_taken >= memory_escape_at) raise_key();
    return static_cast<long>(n);
}

bool doc_is_output()
{
    return false;
}

void doc_close() {}

bool out_is_device()
{
    return false;
}

bool out_write(const unsigned char* data, std::size_t size)
{
    memory_out.append(reinterpret_cast<const char*>(data), size);
    return true;
}

const char* last_error()
{
    return "no error";
}

void report(const char*, const char*) {}

void keys_start(key_alarm alarm)
{
    alarm_hook = alarm;
    if (memory_escape_at == 0) raise_key();
}

bool keys_escape()
{
    key_waiting = 0;
    return memory_escape_at >= 0 && bytes_taken >= memory_escape_at;
}

void keys_stop()
{
    alarm_hook = nullptr;
}

void memory_reset()
{
    left_margin = 0;
    line_no = 1;
    first_line = 1;
    std::strcpy(doc_name, "RUX.D0C");
    doc_name_overlong = nullptr;
    memory_doc.clear();
    memory_doc_missing = false;
    memory_out.clear();
    memory_escape_at = -1;
    memory_read_size = 1;
    doc_offset = 0;
    bytes_taken = 0;
    key_waiting = 0;
    alarm_hook = nullptr;
    out_open();
    in_open();
}
