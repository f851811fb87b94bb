// The packer's files on POSIX systems. A document named on the command
// line is written to a temporary file in the same folder and renamed over
// the name only when it is complete, so that a refused text, a failed
// write or a signal leaves the old file as it was.
#include "platform/pack_files.h"
#include "platform/posix_io.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int text_fd = -1;
int doc_fd = -1;
int saved_errno = 0;

std::string target;                     // the name the document takes
std::string temp;                       // the file it is written to
volatile std::sig_atomic_t temp_live = 0; // temp exists and must go on a signal
const char* temp_name = nullptr;        // temp, for the signal handler

const int deadly_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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

void guard_temp(bool on)
{
    for (int sig : deadly_signals) {
        if (on) {
            struct sigaction sa;
            std::memset(&sa, 0, sizeof sa);
            sa.sa_handler = on_deadly;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            sigaction(sig, &sa, nullptr);
        } else {
            signal(sig, SIG_DFL);
        }
    }
}

void drop_temp()
{
    if (!temp_live) return;
    unlink(temp.c_str());
    temp_live = 0;
    guard_temp(false);
}

} // namespace

bool text_open(const char* name)
{
    if (name == nullptr) {
        text_fd = STDIN_FILENO;
        return true;
    }
    int fd = open_file(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail();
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

bool doc_create(const char* name)
{
    if (name == nullptr) {
        doc_fd = STDOUT_FILENO;
        return true;
    }
    target = name;
    // Through a symbolic link to the file it names, so that the link stays.
    struct stat st;
    if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(name, nullptr)) {
            target = real;
            std::free(real);
        }
    }
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe cannot be replaced: write to it.
        int fd = open_file(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return fail();
        doc_fd = fd;
        return true;
    }
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    std::string::size_type slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    temp = folder + "/.ruxpack-XXXXXX";
    guard_temp(true);
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        saved_errno = errno;
        guard_temp(false);
        return false;
    }
    temp_name = temp.c_str();
    temp_live = 1;
    fchmod(fd, mode);
    doc_fd = fd;
    return true;
}

bool doc_write(const unsigned char* data, std::size_t size)
{
    return write_all(doc_fd, data, size) || fail();
}

bool doc_commit()
{
    if (doc_fd == STDOUT_FILENO) return true;
    int fd = doc_fd;
    doc_fd = -1;
    if (!temp_live) return close(fd) == 0 || fail();
    if (fsync(fd) != 0) {
        saved_errno = errno;
        close(fd);
        drop_temp();
        return false;
    }
    if (close(fd) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
        saved_errno = errno;
        drop_temp();
        return false;
    }
    temp_live = 0;
    guard_temp(false);
    return true;
}

void doc_discard()
{
    if (doc_fd > STDOUT_FILENO) close(doc_fd);
    doc_fd = -1;
    drop_temp();
}

const char* pack_error()
{
    return std::strerror(saved_errno);
}
