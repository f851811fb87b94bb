// The system calls both programs' POSIX layers make, each retried when a
// signal interrupts it. On failure errno tells why.
#pragma once

#include <cstddef>

// open(2); -1 on failure.
int open_file(const char* name, int flags);
// read(2): the count, 0 at the end, -1 on an error.
long read_some(int fd, unsigned char* buf, std::size_t size);
// write(2) until all of `data` is written; false on an error.
bool write_all(int fd, const unsigned char* data, std::size_t size);
