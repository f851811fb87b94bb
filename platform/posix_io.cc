/*
 * Wraps open, read and write so that an interrupted call is simply made again, and sends one-line
 * messages to standard error. The wrappers leave errno as the failed call set it, while report
 * puts back the value it found.
 */
#include "platform/posix_io.h"
#include "platform/command_line.h"
#include "platform/report.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

int open_file(const char* name, int flags)
{
    int fd;
    do fd = open(name, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

long read_some(int fd, unsigned char* buf, std::size_t size)
{
    ssize_t n;
    do n = read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

bool write_all(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the data, so the next one starts where it stopped.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// main's words are the program's words.
void program_words(int&, char**&) {}

// In one write when the system takes it whole, so that messages of
// several programs on one terminal do not interleave.
void report(const char* what, const char* why)
{
    int kept = errno;
    const char* parts[] = {program_name, ": ", what, ": ", why, "\n"};
    struct iovec io[6];
    for (int i = 0; i < 6; ++i) io[i] = {const_cast<char*>(parts[i]), std::strlen(parts[i])};
    struct iovec* at = io;
    int left = 6;
    while (left > 0) {
        ssize_t n = writev(STDERR_FILENO, at, left);
        if (n < 0 && errno == EINTR) continue;
        // Any other failure, or a write that moves nothing, drops the rest of the message.
        if (n <= 0) break;
        auto done = static_cast<std::size_t>(n);
        // Steps past the parts written whole, empty ones too. With a six-byte program name and 7
        // bytes written, done falls to 1 and the next write starts at the blank of ": ".
        while (left > 0 && done >= at->iov_len) {
            done -= at->iov_len;
            ++at;
            --left;
        }
        if (left > 0) {
            at->iov_base = static_cast<char*>(at->iov_base) + done;
            at->iov_len -= done;
        }
    }
    errno = kept;
}
