// Put in front of the C library with LD_PRELOAD: the calls named by
// $RUX_FAIL_CALL (one name, or several separated by commas) fail with
// EIO, every time; the others go through. Each pread, pthread_create and
// signalfd is also noted, a line of its name appended to the file that
// $RUX_NOTE_CALLS names, if it names one.
//
// Some fail as the system would fail them: pthread_create with EAGAIN
// (no more threads), realloc of 1 MiB or more with ENOMEM (no more
// memory), and open_terminal is an open of a terminal by its name
// (/dev/tty, /dev/pts/N) refused with EACCES, as another user's is.
//
// A full disk: with $RUX_FULL_AFTER set to N, standard output takes N
// bytes, and every write after them fails with ENOSPC. And another
// lane's read failing meanwhile: RUX_FAIL_CALL=late_pread makes a pread
// outside the main thread wait until the main thread joins a thread (the
// lanes are over for it) and then fail with EIO; the main thread's go
// through. A write that finds the disk full then waits first until such a
// pread has begun.
//
// A broken pipe met in a lane's own thread: RUX_FAIL_CALL=lane_epipe
// makes every write of standard output outside the main thread fail with
// EPIPE, as if the reader had gone just then.
//
// A stop that is slow to come: RUX_FAIL_CALL=slow_stop makes a
// pthread_sigmask that unblocks SIGTSTP wait 20 ms first, as if the
// program's other threads were slow to be stopped.
//
// A machine as busy as a test says: with $RUX_RUNNING set to N, an open
// of /proc/loadavg gives a file that says N threads run now (this one
// among them), as that file's fourth field does.
//
// A machine busier than it says: with $RUX_BUSY=1, a thread's
// /proc/thread-self/schedstat says that it has waited for a processor
// all the time since the machine started (its second field, the
// monotonic clock's ns), a time that keeps growing; with $RUX_BUSY=0,
// that it never waited, however busy the machine that runs the test.
//
// The packer's last steps: RUX_FAIL_CALL=close_after_write makes the
// close of a descriptor that was written (other than 0 to 2) fail with
// EIO once the descriptor is closed, as NFS reports deferred writes;
// fsync_folder makes the fsync of a folder fail with EIO, the fsync of a
// file going through; slow_rename makes each rename wait 50 ms first, a
// window for another program between the last write and the rename.
//
// Each terminal mode set (tcsetattr) is noted too, in the file that
// $RUX_NOTE_MODES names: a line "icanon echo", "-icanon -echo", ...
//
// It defines both pread and pread64 (open and open64, lseek and
// lseek64), each under its own name: compiled with the C library's own
// off_t, not the build's 64-bit one, which on a 32-bit system makes pread
// another name of pread64.
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// True when $RUX_FAIL_CALL names `name`.
bool named(const char* name)
{
    const char* which = std::getenv("RUX_FAIL_CALL");
    if (which == nullptr) return false;
    const std::size_t size = std::strlen(name);
    for (;;) {
        const char* comma = std::strchr(which, ',');
        const std::size_t length = comma != nullptr ? static_cast<std::size_t>(comma - which) : std::strlen(which);
        if (length == size && std::strncmp(which, name, size) == 0) return true;
        if (comma == nullptr) return false;
        which = comma + 1;
    }
}

bool fails(const char* name)
{
    if (!named(name)) return false;
    errno = EIO;
    return true;
}

void note(const char* name, const char* variable = "RUX_NOTE_CALLS")
{
    const char* file = std::getenv(variable);
    if (file == nullptr) return;
    int kept = errno;
    int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, name, std::strlen(name));
        (void)!write(fd, "\n", 1);
        close(fd);
    }
    errno = kept;
}

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::atomic<long> bytes_out{0};

// The descriptors written, for close_after_write.
constexpr int noted_fds = 4096;
std::atomic<bool> written[noted_fds];
std::atomic<bool> main_joins{false};
std::atomic<bool> late_pread_begun{false};

bool late_preads()
{
    return named("late_pread");
}

// Waits at most 10 s for `flag`.
void wait_for(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 10000 && !flag.load(); ++i) usleep(1000);
}

// A pread of RUX_FAIL_CALL=late_pread: true (errno EIO) when this one
// fails, once the main thread joins.
bool late_pread_fails()
{
    if (!late_preads() || gettid() == getpid()) return false;
    late_pread_begun.store(true);
    wait_for(main_joins);
    errno = EIO;
    return true;
}

bool is_terminal_name(const char* name)
{
    return std::strcmp(name, "/dev/tty") == 0 || std::strncmp(name, "/dev/pts/", 9) == 0;
}

// The files that stand for /proc/thread-self/schedstat under $RUX_BUSY.
constexpr int most_busy_files = 16;
std::atomic<int> busy_files[most_busy_files];
std::atomic<int> busy_count{0};

bool is_busy_file(int fd)
{
    if (std::getenv("RUX_BUSY") == nullptr) return false;
    for (int i = 0; i < busy_count.load() && i < most_busy_files; ++i)
        if (busy_files[i].load() == fd) return true;
    return false;
}

// What a pread of such a file reads.
ssize_t read_busy(void* buf, size_t size)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* busy = std::getenv("RUX_BUSY");
    const long long waited = std::strcmp(busy, "1") == 0 ? now.tv_sec * 1'000'000'000LL + now.tv_nsec : 0;
    const std::string text = "1000 " + std::to_string(waited) + " 7\n";
    const size_t n = text.size() < size ? text.size() : size;
    std::memcpy(buf, text.data(), n);
    return static_cast<ssize_t>(n);
}

// open(2)'s mode, where its flags take one.
mode_t mode_of(int flags, va_list& rest)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(rest, int)) : 0;
}

// open and open64 alike, `real` being the C library's own.
int open_as(const char* real, const char* name, int flags, mode_t mode)
{
    if (named("open_terminal") && is_terminal_name(name)) {
        errno = EACCES;
        return -1;
    }
    if (std::getenv("RUX_BUSY") != nullptr && std::strcmp(name, "/proc/thread-self/schedstat") == 0) {
        const int fd = memfd_create("schedstat", MFD_CLOEXEC);
        const int i = busy_count.fetch_add(1);
        if (fd >= 0 && i < most_busy_files) busy_files[i].store(fd);
        return fd;
    }
    const char* running = std::getenv("RUX_RUNNING");
    if (running != nullptr && std::strcmp(name, "/proc/loadavg") == 0) {
        const int fd = memfd_create("loadavg", MFD_CLOEXEC);
        if (fd < 0) return -1;
        const std::string text = std::string("0.50 0.40 0.30 ") + running + "/300 4321\n";
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || lseek(fd, 0, SEEK_SET) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    return next<int (*)(const char*, int, ...)>(real)(name, flags, mode);
}

} // namespace

extern "C" {

int open(const char* name, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_of(flags, rest);
    va_end(rest);
    return open_as("open", name, flags, mode);
}

off_t lseek(int fd, off_t offset, int whence)
{
    if (fails("lseek")) return -1;
    return next<off_t (*)(int, off_t, int)>("lseek")(fd, offset, whence);
}

int open64(const char* name, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = mode_of(flags, rest);
    va_end(rest);
    return open_as("open64", name, flags, mode);
}

off64_t lseek64(int fd, off64_t offset, int whence)
{
    if (fails("lseek")) return -1;
    return next<off64_t (*)(int, off64_t, int)>("lseek64")(fd, offset, whence);
}

void* realloc(void* block, size_t size)
{
    static const auto real = next<void* (*)(void*, size_t)>("realloc");
    if (size >= (1 << 20) && named("realloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    return real(block, size);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    note("pthread_create");
    if (named("pthread_create")) return EAGAIN;
    return next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create")(thread, attr,
                                                                                                       start, arg);
}

int fchmod(int fd, mode_t mode)
{
    if (fails("fchmod")) return -1;
    return next<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int fchown(int fd, uid_t uid, gid_t gid)
{
    if (fails("fchown")) return -1;
    return next<int (*)(int, uid_t, gid_t)>("fchown")(fd, uid, gid);
}

int fsync(int fd)
{
    if (fails("fsync")) return -1;
    struct stat st;
    if (named("fsync_folder") && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int)>("fsync")(fd);
}

int close(int fd)
{
    const bool was_written = fd > STDERR_FILENO && fd < noted_fds && written[fd].exchange(false);
    const int result = next<int (*)(int)>("close")(fd);
    if (result == 0 && was_written && named("close_after_write")) {
        errno = EIO;
        return -1;
    }
    return result;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    if (fails("linkat")) return -1;
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
}

int rename(const char* from, const char* to)
{
    if (fails("rename")) return -1;
    if (named("slow_rename")) usleep(50000);
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

ssize_t write(int fd, const void* data, size_t size)
{
    auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd > STDERR_FILENO && fd < noted_fds) written[fd].store(true);
    if (fd == STDOUT_FILENO && named("lane_epipe") && gettid() != getpid()) {
        errno = EPIPE;
        return -1;
    }
    const char* full = std::getenv("RUX_FULL_AFTER");
    if (fd != STDOUT_FILENO || full == nullptr) return real(fd, data, size);
    const long room = std::atol(full) - bytes_out.load();
    if (room <= 0) {
        if (late_preads()) wait_for(late_pread_begun);
        errno = ENOSPC;
        return -1;
    }
    ssize_t n = real(fd, data, size < static_cast<size_t>(room) ? size : static_cast<size_t>(room));
    if (n > 0) bytes_out += n;
    return n;
}

int pthread_sigmask(int how, const sigset_t* set, sigset_t* old)
{
    if (how == SIG_UNBLOCK && set != nullptr && sigismember(set, SIGTSTP) == 1 && named("slow_stop")) usleep(20000);
    return next<int (*)(int, const sigset_t*, sigset_t*)>("pthread_sigmask")(how, set, old);
}

int signalfd(int fd, const sigset_t* mask, int flags)
{
    note("signalfd");
    if (fails("signalfd")) return -1;
    return next<int (*)(int, const sigset_t*, int)>("signalfd")(fd, mask, flags);
}

int tcsetattr(int fd, int when, const struct termios* mode)
{
    const bool canonical = (mode->c_lflag & ICANON) != 0, echo = (mode->c_lflag & ECHO) != 0;
    note(canonical ? (echo ? "icanon echo" : "icanon -echo") : (echo ? "-icanon echo" : "-icanon -echo"),
         "RUX_NOTE_MODES");
    return next<int (*)(int, int, const struct termios*)>("tcsetattr")(fd, when, mode);
}

int pthread_join(pthread_t thread, void** result)
{
    if (gettid() == getpid()) main_joins.store(true);
    return next<int (*)(pthread_t, void**)>("pthread_join")(thread, result);
}

ssize_t pread(int fd, void* buf, size_t size, off_t offset)
{
    if (is_busy_file(fd)) return read_busy(buf, size);
    note("pread");
    if (fails("pread") || late_pread_fails()) return -1;
    return next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buf, size, offset);
}

ssize_t pread64(int fd, void* buf, size_t size, off64_t offset)
{
    if (is_busy_file(fd)) return read_busy(buf, size);
    note("pread");
    if (fails("pread") || late_pread_fails()) return -1;
    return next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(fd, buf, size, offset);
}

} // extern "C"
