// The packer's files on POSIX systems. A document named on the command
// line is first written whole to a temporary file, so that a refused
// text, a failed write or a signal leaves the old file as it was. Then:
//
// - a plain regular file (or a new name) in a folder the program may
//   write is replaced: the temporary file was made in that folder, with
//   the old file's mode (less set-user-ID and set-group-ID) and, where
//   the system lets the program give it, its owner and group; it takes
//   the name by rename;
// - anything else (a symbolic link, a file with other hard links, a
//   device or a pipe, a file whose owner or group the program may not
//   give, a name in a folder it may not write, a file the system will not
//   rename over: a mount point, EBUSY) is written in place, through an
//   ordinary open of the name as `cat > FILE` does, so that the system
//   alone decides what the name leads to and whether it may be written.
//   The temporary file is then in $TMPDIR (or /tmp), or, when the rename
//   was refused, the one made in the folder.
//
// Where the system has O_TMPFILE the temporary file has no name until it
// is complete. Replacing a name still takes a second name for an instant,
// between the link that gives the file one and the rename; where the
// system has no O_TMPFILE the file has a name all along, removed on every
// signal that can be caught. That name is the document's, in its folder:
// ".NAME.ruxpack-XXXXXX". The program holds a lock (flock) on the file
// while it runs; what a SIGKILL leaves has no lock, and the next ruxpack
// that writes NAME removes every such file that no program holds.
#include "platform/pack_files.h"
#include "platform/posix/io.h"
#include "platform/posix/start.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// A build without O_TMPFILE, to test the named temporary file.
#ifdef RUXPACK_NO_O_TMPFILE
#undef O_TMPFILE
#endif

namespace {

int text_fd = -1;
struct stat text_stat;   // the text's file
int packed_fd = -1;         // standard output, or the temporary file
int saved_errno = 0;
bool same_as_text = false; // packed_create() refused to write over the text

enum class way { standard_output, replace, in_place };
way packed_way = way::standard_output;
std::string target;      // the name the document goes to
bool target_absent = false;

std::string temp;                         // the temporary file's name, if it has one
volatile std::sig_atomic_t temp_live = 0; // temp exists and must go on a signal
const char* temp_name = nullptr;          // temp, for the signal handler
sigset_t caught;                          // the signals the handler is installed for

bool fail()
{
    saved_errno = errno;
    return false;
}

void on_deadly(int sig)
{
    if (temp_live) unlink(temp_name);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds the deadly signals off while a named temporary file is made or
// given up, so that none comes between the file and its record.
class signals_held {
public:
    signals_held() { sigprocmask(SIG_BLOCK, &deadly_signals(), &old_); }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t old_;
};

void guard_temp(bool on)
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&deadly_signals(), sig) != 1) continue;
        if (on) {
            if (catch_signal(sig, on_deadly)) sigaddset(&caught, sig);
        } else if (sigismember(&caught, sig) == 1) {
            signal(sig, SIG_DFL);
            sigdelset(&caught, sig);
        }
    }
}

// Records `name` as a temporary file to remove on a signal; call with
// the signals held.
void register_temp(const std::string& name)
{
    temp = name;
    temp_name = temp.c_str();
    temp_live = 1;
}

void drop_temp()
{
    if (temp_live) {
        signals_held held;
        unlink(temp.c_str());
        temp_live = 0;
    }
    guard_temp(false);
}

std::string folder_of(const std::string& name)
{
    std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

// -- the names a kill can leave -------------------------------------------

constexpr std::size_t name_tail = 6; // the XXXXXX of ".NAME.ruxpack-XXXXXX"

// ".NAME.ruxpack-" for the document `name`: its last part, cut so that
// the whole fits in a name of 255 bytes.
std::string kept_prefix(const std::string& name)
{
    std::string base = name.substr(name.rfind('/') + 1);
    const std::string suffix = ".ruxpack-";
    const std::size_t room = 255 - 1 - suffix.size() - name_tail;
    if (base.size() > room) base.resize(room);
    return "." + base + suffix;
}

bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_kept_name(const char* entry, const std::string& prefix)
{
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) return false;
    const char* tail = entry + prefix.size();
    for (std::size_t i = 0; i < name_tail; ++i)
        if (!is_name_char(tail[i])) return false;
    return tail[name_tail] == '\0';
}

// Removes from `folder` the files named for the document `name` that no
// running program holds: what a kill between two calls left. Best effort:
// a name that cannot be opened, locked or removed is left alone.
void remove_kept_names(const std::string& folder, const std::string& name)
{
    const std::string prefix = kept_prefix(name);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dfd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        if (!is_kept_name(e->d_name, prefix)) continue;
        struct stat before, held;
        if (fstatat(dfd, e->d_name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode)) continue;
        int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        // Locked: its program runs. Unlocked, and still the file of that
        // name: nothing holds it.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && held.st_dev == before.st_dev &&
            held.st_ino == before.st_ino && fstatat(dfd, e->d_name, &before, AT_SYMLINK_NOFOLLOW) == 0 &&
            before.st_dev == held.st_dev && before.st_ino == held.st_ino)
            unlinkat(dfd, e->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

// A name ".NAME.ruxpack-XXXXXX" for the document `name`, in its folder,
// with a tail that differs from call to call.
std::string kept_name(const std::string& name)
{
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned long long state = 0;
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    state = state * 6364136223846793005ULL + static_cast<unsigned long long>(t.tv_nsec) +
            (static_cast<unsigned long long>(getpid()) << 32) + 1442695040888963407ULL;
    std::string tail;
    unsigned long long bits = state >> 16;
    for (std::size_t i = 0; i < name_tail; ++i, bits /= 62) tail += chars[bits % 62];
    return folder_of(name) + "/" + kept_prefix(name) + tail;
}

// A new temporary file in `folder`, for reading and writing, mode 0600
// or, for a new name, 0666 less the umask; -1 on failure. `named` tells
// whether it is on the disk under a name (then registered for removal,
// and locked). A file without a name that must be given one must be
// reachable as /proc/self/fd/N, for linkat. The name, where it needs one,
// is `pattern` (ending in XXXXXX).
int make_temp(const std::string& folder, const std::string& pattern, bool new_name,
              [[maybe_unused]] bool needs_name, bool& named)
{
    named = false;
#ifdef O_TMPFILE
    int fd = open_file(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, new_name ? 0666 : 0600);
    if (fd >= 0) {
        char proc[32];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (!needs_name) return fd;
        if (access(proc, F_OK) == 0) {
            // Locked before it has a name: the name it takes for an
            // instant is never without the lock while the program runs.
            // (Where files take no locks, a leftover is only kept.)
            flock(fd, LOCK_EX);
            return fd;
        }
        close(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
#endif
    guard_temp(true);
    {
        signals_held held;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = folder + "/" + pattern;
            int named_fd = mkstemp(name.data());
            if (named_fd < 0) break;
            register_temp(name);
            // Locked, and still the file of that name: another ruxpack
            // may have taken it for a leftover before the lock (and
            // removed it meanwhile).
            struct stat mine, now;
            if (flock(named_fd, LOCK_EX) == 0 && fstat(named_fd, &mine) == 0 &&
                (lstat(temp.c_str(), &now) != 0 || now.st_dev != mine.st_dev || now.st_ino != mine.st_ino)) {
                close(named_fd);
                temp_live = 0;
                continue;
            }
            named = true;
            if (!new_name) return named_fd;
            mode_t mask = umask(0);
            umask(mask);
            if (fchmod(named_fd, 0666 & ~mask) == 0) return named_fd;
            saved_errno = errno;
            close(named_fd);
            unlink(temp.c_str());
            temp_live = 0;
            errno = saved_errno;
            break;
        }
    }
    int e = errno;
    guard_temp(false);
    errno = e;
    return -1;
}

// Gives the temporary file the owner, group and mode of `old`, less the
// set-user-ID and set-group-ID bits. EPERM: the system does not let the
// program give that owner or group.
bool take_over(int fd, const struct stat& old)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return fchmod(fd, old.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) == 0;
}

std::string temp_folder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

bool is_text(const struct stat& st)
{
    return S_ISREG(st.st_mode) && S_ISREG(text_stat.st_mode) && st.st_dev == text_stat.st_dev &&
           st.st_ino == text_stat.st_ino;
}

bool refuse_same_file()
{
    same_as_text = true;
    return false;
}

// Copies the finished document from the temporary file to the target,
// opened as `cat > FILE` opens it.
bool write_in_place(int from)
{
    int to = open_file(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (to < 0) return fail();
    static unsigned char buf[64 * 1024];
    bool ok = lseek(from, 0, SEEK_SET) == 0;
    while (ok) {
        long n = read_some(from, buf, sizeof buf);
        if (n == 0) break;
        ok = n > 0 && write_all(to, buf, static_cast<std::size_t>(n));
    }
    struct stat st;
    if (ok && fstat(to, &st) == 0 && S_ISREG(st.st_mode)) ok = fsync(to) == 0;
    if (!ok) saved_errno = errno;
    if (close(to) != 0 && ok) ok = fail();
    return ok;
}

// Gives the complete temporary file the target's name: the named one by
// rename, the one without a name (open as `fd`) by linkat, or, where the
// target exists, by a link to a name of its own and a rename, with the
// signals held, so that only SIGKILL can come between the two (and leave
// that name, locked no more, for the next ruxpack). `busy`: the system
// would not rename over the target (EBUSY: a mount point, as a file bound
// into a container is); nothing has changed then.
bool put_in_place(int fd, bool& busy)
{
    busy = false;
    if (temp_live) {
        signals_held held;
        if (rename(temp.c_str(), target.c_str()) != 0) {
            busy = errno == EBUSY;
            return fail(); // the file is removed by drop_temp()
        }
        temp_live = 0;
        return true;
    }
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (target_absent) {
        if (linkat(AT_FDCWD, proc, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return fail();
    }
    signals_held held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = kept_name(target);
        if (linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return fail();
        }
        if (rename(name.c_str(), target.c_str()) == 0) return true;
        saved_errno = errno;
        busy = saved_errno == EBUSY;
        unlink(name.c_str());
        return false;
    }
    return fail();
}

} // namespace

bool text_open(const char* name)
{
    int fd = STDIN_FILENO;
    if (name != nullptr) {
        fd = open_file(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return fail();
    }
    if (fstat(fd, &text_stat) != 0) {
        saved_errno = errno;
        if (fd != STDIN_FILENO) close(fd);
        return false;
    }
    text_fd = fd;
    return true;
}

long text_read(unsigned char* buf, std::size_t size)
{
    long n = read_some(text_fd, buf, size);
    if (n < 0) saved_errno = errno;
    return n;
}

void text_close()
{
    if (text_fd > STDIN_FILENO) close(text_fd);
    text_fd = -1;
}

bool stdout_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

bool names_terminal(const char* name)
{
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    int fd = open_file(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool terminal = isatty(fd) == 1;
    close(fd);
    return terminal;
}

bool packed_create(const char* name, bool force)
{
    same_as_text = false;
    if (name == nullptr) {
        packed_way = way::standard_output;
        if (is_standard_output(text_stat)) return refuse_same_file();
        packed_fd = STDOUT_FILENO;
        return true;
    }
    target = name;
    struct stat st;
    target_absent = lstat(name, &st) != 0;
    if (target_absent && errno != ENOENT) return fail();
    packed_way = way::replace;
    if (!target_absent && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) packed_way = way::in_place;
    std::string folder = folder_of(target);
    remove_kept_names(folder, target); // what a kill left of an earlier run
    if (packed_way == way::replace && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail();
        packed_way = way::in_place;
    }
    if (packed_way == way::replace && !target_absent && !force &&
        faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0)
        return fail();

    bool named = false;
    if (packed_way == way::replace) {
        int fd = make_temp(folder, kept_prefix(target) + "XXXXXX", target_absent, true, named);
        if (fd < 0) return fail();
        if (target_absent || take_over(fd, st)) {
            packed_fd = fd;
            return true;
        }
        saved_errno = errno;
        close(fd);
        drop_temp();
        if (saved_errno != EPERM) return false;
        packed_way = way::in_place; // the owner or group could not be kept
    }
    struct stat now;
    if (stat(name, &now) == 0 && is_text(now)) return refuse_same_file();
    int fd = make_temp(temp_folder(), ".ruxpack-XXXXXX", false, false, named);
    if (fd < 0) return fail();
    packed_fd = fd;
    return true;
}

bool packed_is_text()
{
    return same_as_text;
}

bool packed_write(const unsigned char* data, std::size_t size)
{
    return write_all(packed_fd, data, size) || fail();
}

bool packed_commit()
{
    if (packed_way == way::standard_output) return true;
    int fd = packed_fd;
    packed_fd = -1;
    bool ok;
    bool busy = false;
    if (packed_way == way::in_place) {
        ok = write_in_place(fd);
        close(fd); // the copy is made: nothing more depends on it
    } else if (temp_live) {
        ok = fsync(fd) == 0 || fail();
        ok = (close(fd) == 0 || fail()) && ok;
        ok = ok && put_in_place(-1, busy);
        if (busy) {
            // Written in place from the file, still there under its name.
            int from = open_file(temp.c_str(), O_RDONLY | O_CLOEXEC);
            ok = from >= 0 ? write_in_place(from) : fail();
            if (from >= 0) close(from);
        }
    } else {
        ok = (fsync(fd) == 0 || fail()) && put_in_place(fd, busy);
        if (busy) ok = write_in_place(fd);
        if (close(fd) != 0 && ok) ok = fail();
    }
    drop_temp();
    return ok;
}

void packed_discard()
{
    if (packed_fd > STDOUT_FILENO) close(packed_fd);
    packed_fd = -1;
    drop_temp();
}

const char* pack_error()
{
    return same_as_text ? "input file is output file" : std::strerror(saved_errno);
}
