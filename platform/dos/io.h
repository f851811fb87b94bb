// The DOS services the programs use, each one INT 21h call in inline
// assembly. A failed call sets the carry flag and leaves the DOS error
// code in AX; these wrappers return that code (0 on success). And the
// reason the lister's layer keeps of a failure (dos/io.cc), which
// last_error() (platform.h) tells.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

using word = std::uint16_t;

constexpr word std_input = 0;
constexpr word std_output = 1;
constexpr word std_error = 2;

// Not a DOS error code: a write that wrote fewer bytes than asked.
constexpr word error_disk_full = 0xffff;

// Near pointers: the program lives in one segment, DS = ES = SS = CS, and
// g++ -m16 keeps every address below 64 KB in a 32-bit register.
inline word offset(const void* p)
{
    return static_cast<word>(reinterpret_cast<std::uintptr_t>(p));
}

// 3Dh, AL = 0: opens the file `name` for reading.
inline word open_read(const char* name, word& handle)
{
    bool failed;
    word ax;
    asm volatile("int $0x21" : "=@ccc"(failed), "=a"(ax) : "a"(word{0x3d00}), "d"(offset(name)) : "memory");
    if (failed) return ax;
    handle = ax;
    return 0;
}

// 3Ch: creates the file `name` (or empties it) for writing.
inline word create(const char* name, word& handle)
{
    bool failed;
    word ax;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "=a"(ax)
                 : "a"(word{0x3c00}), "c"(word{0}), "d"(offset(name))
                 : "memory");
    if (failed) return ax;
    handle = ax;
    return 0;
}

// 3Fh and 40h: reads or writes up to `size` bytes; `count` is how many.
inline word transfer(word function, word handle, const void* buf, word size, word& count)
{
    bool failed;
    word ax;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "=a"(ax)
                 : "a"(function), "b"(handle), "c"(size), "d"(offset(buf))
                 : "memory");
    if (failed) return ax;
    count = ax;
    return 0;
}

// 3Fh: reads up to `size` bytes; `count` is 0 at the end of a file.
inline word read(word handle, void* buf, word size, word& count)
{
    return transfer(0x3f00, handle, buf, size, count);
}

// 40h: writes `size` bytes (never call it with 0: that truncates a file);
// `count` below `size` means the disk is full.
inline word write(word handle, const void* buf, word size, word& count)
{
    return transfer(0x4000, handle, buf, size, count);
}

// 3Eh.
inline word close(word handle)
{
    bool failed;
    word ax;
    asm volatile("int $0x21" : "=@ccc"(failed), "=a"(ax) : "a"(word{0x3e00}), "b"(handle) : "memory");
    return failed ? ax : 0;
}

// 4400h: the handle's device information word.
constexpr word info_device = 0x80; // a character device, not a file

inline word device_info(word handle, word& info)
{
    bool failed;
    word ax, dx;
    asm volatile("int $0x21" : "=@ccc"(failed), "=a"(ax), "=d"(dx) : "a"(word{0x4400}), "b"(handle));
    if (failed) return ax;
    info = dx;
    return 0;
}

// 0Bh: whether standard input has a character waiting. Never waits.
inline bool input_waiting()
{
    word ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"(word{0x0b00}) : "memory");
    return (ax & 0xff) != 0;
}

// 08h: one character of standard input, without echo (waits for it).
inline unsigned char input_char()
{
    word ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"(word{0x0800}) : "memory");
    return static_cast<unsigned char>(ax);
}

// 4Ch: ends the process with `status` (0-255) as its exit code.
[[noreturn]] inline void exit(unsigned char status)
{
    asm volatile("int $0x21" : : "a"(static_cast<word>(0x4c00 | status)));
    __builtin_unreachable();
}

} // namespace dos

// The reason of the lister's last failure (dos/io.cc), kept by the
// layer's files as they fail, for last_error().
extern dos::word kept_error;
inline void keep_error(dos::word code)
{
    kept_error = code;
}
