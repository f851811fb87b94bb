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
//   The temporary file is then in $TMPDIR (or /tmp), its name removed as
//   soon as it is made, or, when the rename was refused, the one made in
//   the folder.
//
// The temporary file in the document's folder has a name from the call
// that makes it to the rename: ".NAME.ruxpack-" and ten letters or
// digits, a mark of four made from NAME (mark_of) and mkstemp's six. It
// is removed on every signal that can be caught, and locked (flock) from
// the instant it is made until it has its final name or is gone. What a
// SIGKILL leaves has no lock; the next ruxpack that writes NAME removes
// it when it is a leftover and nothing else: its name of that shape with
// NAME's mark, a regular file with one link, owned by the program's
// effective user, and unlocked. Another file of that shape stays, and is
// named on standard error.
//
// Every check that can fail on the new document (its writes, its fsync,
// the close of the descriptor that wrote it) comes before the rename;
// the lock stays on a second descriptor of the same open file, closed
// once the file has its name. After the rename only the folder's fsync
// can fail, and its message says that the new document is in place.
#include "platform/pack_files.h"
#include "platform/posix/io.h"
#include "text/report.h"
#include "platform/posix/start.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds the deadly signals off while a named temporary file is made,
// renamed or given up, so that none comes between the file and its
// record.
class signals_held {
public:
    signals_held() { sigprocmask(SIG_BLOCK, &deadly_signals(), &old_); }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t old_;
};

std::string folder_of(const std::string& name)
{
    std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

// -- the names of the temporary files -------------------------------------

constexpr std::size_t mark_size = 4;   // the mark of ".NAME.ruxpack-MMMMXXXXXX"
constexpr std::size_t random_size = 6; // mkstemp's XXXXXX
constexpr char name_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".NAME.ruxpack-" for the document `name`: its last part, cut so that
// the whole name fits in 255 bytes.
std::string temp_prefix(const std::string& name)
{
    std::string base = name.substr(name.rfind('/') + 1);
    const std::string suffix = ".ruxpack-";
    const std::size_t room = 255 - 1 - suffix.size() - mark_size - random_size;
    if (base.size() > room) base.resize(room);
    return "." + base + suffix;
}

// The four letters or digits that follow `prefix` in the names of
// ruxpack's temporary files, and in no name a user chose but by chance
// (one in 62^4): the FNV-1a hash of the prefix, in base 62.
std::string mark_of(const std::string& prefix)
{
    std::uint32_t hash = 2166136261u;
    for (char c : prefix) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    std::string mark;
    for (std::size_t i = 0; i < mark_size; ++i, hash /= 62) mark += name_chars[hash % 62];
    return mark;
}

bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// True when `entry` has the shape of a temporary file's name: `prefix`
// and ten letters or digits.
bool has_temp_shape(const char* entry, const std::string& prefix)
{
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) return false;
    const char* tail = entry + prefix.size();
    for (std::size_t i = 0; i < mark_size + random_size; ++i)
        if (!is_name_char(tail[i])) return false;
    return tail[mark_size + random_size] == '\0';
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_own_single(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

enum class found { removed, left, not_ours };

// What a kill left, removed: the file `entry` of `dfd`, of a temporary
// file's shape, if it is one of ruxpack's own that no running program
// holds. `left`: it may be (a program may hold it, or it cannot be
// opened to tell); `not_ours`: it is not.
found remove_if_left(int dfd, const char* entry, const std::string& mark, std::size_t prefix_size)
{
    if (std::strncmp(entry + prefix_size, mark.c_str(), mark.size()) != 0) return found::not_ours;
    struct stat before, held;
    if (fstatat(dfd, entry, &before, AT_SYMLINK_NOFOLLOW) != 0) return found::left; // gone meanwhile
    if (!is_own_single(before)) return found::not_ours;
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(dfd, entry, O_RDONLY | flags);
    if (fd < 0 && errno == EACCES) fd = openat(dfd, entry, O_WRONLY | flags);
    if (fd < 0) return found::left;
    // Locked: its program runs. Unlocked, still the same file, still of
    // that kind, and still the file of that name: nothing holds it.
    found result = found::left;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && same_file(held, before)) {
        if (!is_own_single(held)) {
            result = found::not_ours;
        } else if (fstatat(dfd, entry, &before, AT_SYMLINK_NOFOLLOW) == 0 && same_file(before, held) &&
                   unlinkat(dfd, entry, 0) == 0) {
            result = found::removed;
        }
    }
    close(fd);
    return result;
}

// Removes from `folder` what a kill left of an earlier run that wrote the
// document `name`, and names on standard error each other file of that
// shape. Best effort: a file that cannot be told or removed stays.
void remove_leftovers(const std::string& folder, const std::string& name)
{
    const std::string prefix = temp_prefix(name);
    const std::string mark = mark_of(prefix);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dfd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        if (!has_temp_shape(e->d_name, prefix)) continue;
        if (remove_if_left(dfd, e->d_name, mark, prefix.size()) != found::not_ours) continue;
        const std::string shown = folder == "." ? e->d_name : folder + (folder == "/" ? "" : "/") + e->d_name;
        report(shown.c_str(), "not removed: not a leftover of ruxpack");
    }
    closedir(dir);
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

void on_deadly(int sig);

// The packer's files: the text it reads and the document it writes, with
// the temporary file that stands for the document until it is complete.
class packed_file {
public:
    bool open_text(const char* name);
    long read_text(unsigned char* buf, std::size_t size);
    void close_text();
    bool names_text(const char* name) const
    {
        struct stat st;
        return stat(name, &st) == 0 && is_text(st);
    }

    bool create(const char* name, bool force);
    bool refused_as_text() const { return same_as_text_; }
    bool write(const unsigned char* data, std::size_t size) { return write_all(fd_, data, size) || fail(); }
    bool commit();
    void discard();
    const char* error() const;

    // For the signal handler: the named temporary file goes.
    void remove_on_signal() const
    {
        if (temp_live_) unlink(temp_name_);
    }

private:
    bool fail()
    {
        error_ = errno;
        return false;
    }
    bool refuse_same_file()
    {
        same_as_text_ = true;
        return false;
    }
    bool is_text(const struct stat& st) const
    {
        return S_ISREG(st.st_mode) && S_ISREG(text_st_.st_mode) && same_file(st, text_st_);
    }
    void guard_temp(bool on);
    bool make_named(const std::string& folder);
    bool make_hidden(const std::string& folder);
    void drop_named();
    bool write_in_place(int from);
    bool sync_folder();

    int text_fd_ = -1;
    struct stat text_st_ {};

    enum class way { standard_output, replace, in_place };
    way way_ = way::standard_output;
    std::string target_;       // the name the document goes to
    bool target_absent_ = false;
    int fd_ = -1;              // what the document is written to: standard output, or the temporary file
    int lock_fd_ = -1;         // the named temporary file again, holding its lock until it has its final name

    std::string temp_;                         // the named temporary file's name
    volatile std::sig_atomic_t temp_live_ = 0; // temp_ exists and must go on a signal
    const char* temp_name_ = nullptr;          // temp_, for the signal handler
    sigset_t caught_{};                        // the signals the handler is installed for

    int error_ = 0;
    std::string message_;       // the reason of a failure after the rename, if one came
    bool same_as_text_ = false; // create() refused to write over the text
};

packed_file files;

void on_deadly(int sig)
{
    files.remove_on_signal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void packed_file::guard_temp(bool on)
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&deadly_signals(), sig) != 1) continue;
        if (on) {
            if (catch_signal(sig, on_deadly)) sigaddset(&caught_, sig);
        } else if (sigismember(&caught_, sig) == 1) {
            signal(sig, SIG_DFL);
            sigdelset(&caught_, sig);
        }
    }
}

// The named temporary file in `folder`, made, locked and recorded for
// removal on a signal: fd_ and lock_fd_. Mode 0600, or for a new name
// 0666 less the umask.
bool packed_file::make_named(const std::string& folder)
{
    const std::string prefix = temp_prefix(target_);
    guard_temp(true);
    signals_held held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "/" + prefix + mark_of(prefix) + "XXXXXX";
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) break;
        temp_ = name;
        temp_name_ = temp_.c_str();
        temp_live_ = 1;
        // Locked, and still the file of that name: another ruxpack may
        // have taken it for a leftover before the lock (and removed it
        // meanwhile). Where files take no locks, it goes unlocked: a
        // leftover is then kept, never removed.
        struct stat mine, now;
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &mine) == 0 &&
            (lstat(temp_name_, &now) != 0 || !same_file(now, mine))) {
            close(fd);
            temp_live_ = 0;
            continue;
        }
        mode_t mask = umask(0);
        umask(mask);
        lock_fd_ = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (lock_fd_ >= 0 && (!target_absent_ || fchmod(fd, 0666 & ~mask) == 0)) {
            fd_ = fd;
            return true;
        }
        error_ = errno;
        unlink(temp_name_);
        temp_live_ = 0;
        close(fd);
        if (lock_fd_ >= 0) close(lock_fd_);
        lock_fd_ = -1;
        guard_temp(false);
        return false;
    }
    error_ = errno;
    guard_temp(false);
    return false;
}

// A temporary file in `folder` with no name: made by mkstemp and its
// name removed at once, with the signals held between. fd_.
bool packed_file::make_hidden(const std::string& folder)
{
    std::string name = folder + "/.ruxpack-XXXXXX";
    signals_held held;
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail();
    if (unlink(name.c_str()) != 0) {
        fail();
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

// The named temporary file given up: its name removed while it is still
// locked, then its descriptors closed.
void packed_file::drop_named()
{
    {
        signals_held held;
        if (temp_live_) unlink(temp_name_);
        temp_live_ = 0;
    }
    if (fd_ > STDOUT_FILENO) close(fd_);
    fd_ = -1;
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
    guard_temp(false);
}

// Copies the finished document from the temporary file `from` to the
// target, opened as `cat > FILE` opens it.
bool packed_file::write_in_place(int from)
{
    int to = open_file(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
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
    if (!ok) error_ = errno;
    if (close(to) != 0 && ok) ok = fail();
    return ok;
}

// The target's folder flushed to the disk, so that the rename lasts
// through a crash. A folder that cannot be opened to read, or whose
// system cannot flush a folder, is taken as it is.
bool packed_file::sync_folder()
{
    int dfd = open_file(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return true;
    bool ok = fsync(dfd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP || errno == EBADF;
    if (!ok) error_ = errno;
    close(dfd);
    return ok;
}

bool packed_file::open_text(const char* name)
{
    int fd = STDIN_FILENO;
    if (name != nullptr) {
        fd = open_file(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return fail();
    }
    if (fstat(fd, &text_st_) != 0) {
        fail();
        if (fd != STDIN_FILENO) close(fd);
        return false;
    }
    text_fd_ = fd;
    return true;
}

long packed_file::read_text(unsigned char* buf, std::size_t size)
{
    long n = read_some(text_fd_, buf, size);
    if (n < 0) error_ = errno;
    return n;
}

void packed_file::close_text()
{
    if (text_fd_ > STDIN_FILENO) close(text_fd_);
    text_fd_ = -1;
}

bool packed_file::create(const char* name, bool force)
{
    same_as_text_ = false;
    if (name == nullptr) {
        way_ = way::standard_output;
        if (is_standard_output(text_st_)) return refuse_same_file();
        fd_ = STDOUT_FILENO;
        return true;
    }
    target_ = name;
    struct stat st;
    target_absent_ = lstat(name, &st) != 0;
    if (target_absent_ && errno != ENOENT) return fail();
    way_ = way::replace;
    if (!target_absent_ && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) way_ = way::in_place;
    std::string folder = folder_of(target_);
    remove_leftovers(folder, target_);
    if (way_ == way::replace && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail();
        way_ = way::in_place;
    }
    if (way_ == way::replace && !target_absent_ && !force && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0)
        return fail();

    if (way_ == way::replace) {
        if (!make_named(folder)) return false;
        if (target_absent_ || take_over(fd_, st)) return true;
        fail();
        const int e = error_;
        drop_named();
        error_ = e;
        if (e != EPERM) return false;
        way_ = way::in_place; // the owner or group could not be kept
    }
    struct stat now;
    if (stat(name, &now) == 0 && is_text(now)) return refuse_same_file();
    return make_hidden(temp_folder());
}

bool packed_file::commit()
{
    if (way_ == way::standard_output) return true;
    if (way_ == way::in_place) {
        bool ok = write_in_place(fd_);
        close(fd_); // the copy is made and checked: nothing more depends on it
        fd_ = -1;
        return ok;
    }
    // The new document checked whole before the rename: flushed, and the
    // descriptor that wrote it closed (where the system reports deferred
    // writes). lock_fd_ keeps the lock meanwhile.
    bool ok = fsync(fd_) == 0 || fail();
    ok = (close(fd_) == 0 || fail()) && ok;
    fd_ = -1;
    if (!ok) {
        drop_named();
        return false;
    }
    bool busy = false;
    {
        signals_held held;
        if (rename(temp_name_, target_.c_str()) == 0) {
            temp_live_ = 0;
        } else {
            ok = fail();
            busy = error_ == EBUSY;
        }
    }
    // The system would not rename over the target (a mount point, as a
    // file bound into a container is): written in place from the file,
    // still there under its name.
    if (busy) ok = write_in_place(lock_fd_);
    bool flushed = !ok || busy || sync_folder();
    drop_named(); // the lock goes with it, once the file has its name or none
    if (!flushed) {
        message_ = std::string("the new document is in place, but its folder was not flushed to the disk: ") +
                   std::strerror(error_);
        return false;
    }
    return ok;
}

void packed_file::discard()
{
    if (way_ == way::replace) {
        drop_named();
    } else if (fd_ > STDOUT_FILENO) {
        close(fd_);
    }
    fd_ = -1;
}

const char* packed_file::error() const
{
    if (same_as_text_) return "input file is output file";
    return message_.empty() ? std::strerror(error_) : message_.c_str();
}

} // namespace

bool text_open(const char* name)
{
    return files.open_text(name);
}

long text_read(unsigned char* buf, std::size_t size)
{
    return files.read_text(buf, size);
}

void text_close()
{
    files.close_text();
}

bool names_text(const char* name)
{
    return files.names_text(name);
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
    return files.create(name, force);
}

bool packed_is_text()
{
    return files.refused_as_text();
}

bool packed_write(const unsigned char* data, std::size_t size)
{
    return files.write(data, size);
}

bool packed_commit()
{
    return files.commit();
}

void packed_discard()
{
    files.discard();
}

const char* pack_error()
{
    return files.error();
}
