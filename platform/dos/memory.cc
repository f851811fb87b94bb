// memset and memcpy: g++ calls them for large copies and clearings even
// in a freestanding build, and a DOS program has no C library to bring
// them. One string instruction each (ES = DS, the direction flag clear).
#include <cstddef>

extern "C" void* memset(void* dst, int c, std::size_t n)
{
    void* d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return dst;
}

extern "C" void* memcpy(void* dst, const void* src, std::size_t n)
{
    void* d = dst;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}
