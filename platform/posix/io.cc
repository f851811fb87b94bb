/*
 * Repeats open, read and write while they fail with EINTR, and holds one error code per thread,
 * set by keep_error() and read back as text or number.
 */
#include "platform/posix/io.h"
#include "platform/platform.h"
#include "text/report.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_file(const char* name, int flags, mode_t mode)
{
    int fd;
    do fd = open(name, flags, mode);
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
        // After a short write the rest goes next: of 10 bytes with 4 taken, the last 6.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void err_write(const char* data, std::size_t size)
{
    // write_all() may change errno, which the caller may still need to read.
    int kept = errno;
    write_all(STDERR_FILENO, reinterpret_cast<const unsigned char*>(data), size);
    errno = kept;
}

bool out_is_pipe()
{
    struct stat st;
    // A failed fstat() counts as no pipe.
    return fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

namespace {

thread_local int kept_error = 0;

} // namespace

void keep_error(int code)
{
    kept_error = code;
}

const char* last_error()
{
    return error_text(kept_error);
}

int last_error_code()
{
    return kept_error;
}

const char* error_text(int code)
{
    // A later strerror() call may overwrite this text.
    return std::strerror(code);
}
