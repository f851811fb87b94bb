// Standard output on POSIX systems: written as it is, in the writer's
// blocks; a pipe widened first, so that its reader drains one block while
// the listing makes the next.
#include "platform/platform.h"
#include "platform/posix/io.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int out_pipe_size = 1 << 20;

// Into a pipe, the reader drains what the listing wrote while it makes
// the next buffer's text, if the pipe holds more than a buffer: the pipe
// is asked for 1 MiB, the most a user may set (fs.pipe-max-size), before
// the first write. Where the system refuses, the pipe stays as it was.
void widen_pipe()
{
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
        const int size = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
        if (size >= 0 && size < out_pipe_size) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, out_pipe_size);
    }
#endif
}

// Standard output, as the listing writes it.
struct output {
    bool written = false; // its first write has been made
};
output out;

} // namespace

bool out_is_terminal()
{
    return isatty(STDOUT_FILENO) != 0;
}

std::uint32_t clock_ms()
{
    struct timespec t;
#ifdef CLOCK_MONOTONIC_COARSE
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t); // a few ms fine, and cheap
#else
    clock_gettime(CLOCK_MONOTONIC, &t);
#endif
    return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

bool out_each_char()
{
    return false;
}

bool out_write(const unsigned char* data, std::size_t size)
{
    if (!out.written) {
        out.written = true;
        widen_pipe();
    }
    if (write_all(STDOUT_FILENO, data, size)) return true;
    keep_error(errno);
    return false;
}
