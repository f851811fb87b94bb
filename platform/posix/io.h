// The system calls both programs' POSIX layers make, each retried when a
// signal interrupts it. On failure errno tells why. And the reason the
// lister's layer keeps of a failure, which last_error() (platform.h)
// tells.
#pragma once

#include <cstddef>

#include <sys/types.h>

// open(2), with the mode of a file it creates; -1 on failure.
int open_file(const char* name, int flags, mode_t mode = 0);
// read(2): the count, 0 at the end, -1 on an error.
long read_some(int fd, unsigned char* buf, std::size_t size);
// write(2) until all of `data` is written; false on an error.
bool write_all(int fd, const unsigned char* data, std::size_t size);
// Whether standard output is a pipe (a FIFO) or a socket: another
// program reads it, at its own pace.
bool out_is_pipe();

// Keeps `code` (an errno) as the reason of this thread's last failure:
// each lane keeps its own.
void keep_error(int code);
