// The document on POSIX systems: a file opened read-only by its name, or
// standard input (F=-), read as it comes; at a place of its own for the
// lanes (platform/lane_calls.h). A regular file on standard input is read
// from where its offset stood, and left where the listing stopped.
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
    // The document's offset 0 in the file: 0 for a file opened by name,
    // where standard input's offset stood for one on standard input;
    // -1 where the file has no offset (a pipe, a terminal).
    off_t base = -1;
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

// The threads that run or wait for a processor now, this one among them,
// on the whole machine (the fourth field of /proc/loadavg, "running/all");
// 0 where the system does not say.
int running_threads()
{
#ifdef __linux__
    const int fd = open_file("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const long n = read_some(fd, reinterpret_cast<unsigned char*>(text), sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    // "0.52 0.58 0.59 3/467 12345": past three fields and their spaces.
    const char* p = text;
    const char* const end = text + n;
    for (int spaces = 0; p != end && spaces < 3; ++p)
        if (*p == ' ') ++spaces;
    int running = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) running = running * 10 + (*p - '0');
    return p != end && *p == '/' ? running : 0;
#else
    return 0;
#endif
}

// The processors free to the program: those it is allowed, less its
// share of the other threads that run or wait to run now. The system
// says how many run, not where; of a machine's processors the program's
// are their share, rounded down. Where the others hold the program's own
// processors (a share that guess misses), the lanes find out as they go
// (lane_short_of_processors) and give way to the one loop.
int free_processors()
{
    const int allowed = allowed_processors();
    const int running = running_threads();
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    int others = running > 1 ? running - 1 : 0;
    if (online > allowed) others = static_cast<int>(others * allowed / online);
    return allowed > others ? allowed - others : 0;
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
    doc.base = !on_stdin ? 0 : S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : -1;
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
    do n = pread(doc.fd, buf, size, doc.base + static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    if (n < 0) keep_error(errno);
    return static_cast<long>(n);
}

bool doc_seek(std::uint64_t offset)
{
    if (doc.base < 0) {
        keep_error(ESPIPE);
        return false;
    }
    if (lseek(doc.fd, doc.base + static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    keep_error(errno);
    return false;
}

// A regular file (by name, or on standard input with an offset), wherever
// standard output is no terminal: a file, a pipe or a FIFO, a socket,
// /dev/null or another device. Onto a terminal the writer's gathered
// line-feed writes need the one loop. Two lanes where two processors are
// free, a third only where a fourth is free besides: with a kernel that
// expands faster than the system copies the text out, the third mostly
// waits for its turn, and where the others leave no processor spare it
// costs more than it saves (docs/performance.md, "The lanes' count and
// their waits"). Into a pipe or a socket two at most: the reader's copy
// sets the pace there, and a third lane only waits.
int doc_lanes()
{
    if (doc.fd < 0 || doc.base < 0 || !S_ISREG(doc.st.st_mode) || isatty(STDOUT_FILENO)) return 0;
    const int processors = free_processors();
    if (processors < 2) return 0;
    if (out_is_pipe() || processors < 4) return 2;
    return processors - 1;
}

void doc_close()
{
    if (doc.fd >= 0 && !doc.on_stdin) close(doc.fd);
    doc.fd = -1;
}
