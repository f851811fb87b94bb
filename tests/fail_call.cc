// Put in front of the C library with LD_PRELOAD: the call named by
// $RUX_FAIL_CALL fails with EIO, every time; the others go through. Each
// pread is also noted, a line "pread" appended to the file that
// $RUX_NOTE_CALLS names, if it names one.
//
// It defines both pread and pread64, each under its own name: compiled
// with the C library's own off_t, not the build's 64-bit one, which on a
// 32-bit system makes pread another name of pread64.
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fails(const char* name)
{
    const char* which = std::getenv("RUX_FAIL_CALL");
    if (which == nullptr || std::strcmp(which, name) != 0) return false;
    errno = EIO;
    return true;
}

void note(const char* name)
{
    const char* file = std::getenv("RUX_NOTE_CALLS");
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

} // namespace

extern "C" {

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
    return next<int (*)(int)>("fsync")(fd);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    if (fails("linkat")) return -1;
    return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
}

int rename(const char* from, const char* to)
{
    if (fails("rename")) return -1;
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

ssize_t pread(int fd, void* buf, size_t size, off_t offset)
{
    note("pread");
    if (fails("pread")) return -1;
    return next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buf, size, offset);
}

ssize_t pread64(int fd, void* buf, size_t size, off64_t offset)
{
    note("pread");
    if (fails("pread")) return -1;
    return next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(fd, buf, size, offset);
}

} // extern "C"
