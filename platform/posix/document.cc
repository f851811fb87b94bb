// The document on POSIX systems: a file opened read-only by its name, or
// standard input (F=-), read as it comes; at a place of its own for the
// lanes (platform/lane_calls.h).
#include "platform/lane_calls.h"
#include "platform/platform.h"
#include "platform/posix/io.h"
#include "platform/posix/start.h"

#include <cerrno>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The open document.
struct document {
    int fd = -1;
    struct stat st {};    // its file, as doc_open() found it
    bool on_stdin = false; // F=-: standard input, not closed
};
document doc;

// Lanes gain only on as many processors: those the program is allowed.
int allowed_processors()
{
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

} // namespace

bool doc_open(const char* name)
{
    const bool on_stdin = names_standard_input(name);
    int fd = on_stdin ? STDIN_FILENO : open_file(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        keep_error(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        keep_error(errno);
        if (!on_stdin) close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (!on_stdin) close(fd);
        keep_error(EISDIR);
        return false;
    }
    doc.st = st;
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    doc.fd = fd;
    doc.on_stdin = on_stdin;
    return true;
}

bool doc_is_output()
{
    return is_standard_output(doc.st);
}

long doc_read(unsigned char* buf, std::size_t size)
{
    long n = read_some(doc.fd, buf, size);
    if (n < 0) keep_error(errno);
    return n;
}

long doc_read_at(std::uint64_t offset, unsigned char* buf, std::size_t size)
{
    ssize_t n;
    do n = pread(doc.fd, buf, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    if (n < 0) keep_error(errno);
    return static_cast<long>(n);
}

bool doc_seek(std::uint64_t offset)
{
    if (lseek(doc.fd, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    keep_error(errno);
    return false;
}

// Wherever standard output is no terminal: a file, a pipe or a FIFO, a
// socket, /dev/null or another device. Onto a terminal the writer's
// gathered line-feed writes need the one loop. Into a pipe or a socket
// two lanes at most: the reader's copy sets the pace there, and a third
// lane only waits, at a cost (docs/performance.md, "Lanes").
int doc_lanes()
{
    if (doc.fd < 0 || doc.on_stdin || !S_ISREG(doc.st.st_mode) || isatty(STDOUT_FILENO)) return 0;
    const int processors = allowed_processors();
    if (processors < 2) return 0;
    return out_is_pipe() ? 2 : processors;
}

void doc_close()
{
    if (doc.fd >= 0 && !doc.on_stdin) close(doc.fd);
    doc.fd = -1;
}
