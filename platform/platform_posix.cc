// The operating-system layer on POSIX systems.
//
// The keyboard: when standard input is a terminal (and standard output is
// not a pipe, so that a pager downstream keeps the keyboard), the program
// opens the terminal a second time for itself and asks for SIGIO on that
// open, so that nothing changes on the file description the shell shares.
// The handler raises key_waiting and sounds the listing's alarm; the
// listing looks before every document byte and reads the terminal only
// when a key may be waiting. While the program is in the foreground the
// terminal is in non-canonical, no-echo input; every way out (the end, an
// error, a deadly signal, Ctrl-Z) puts back the mode it found. A signal
// that was ignored when the program started is left ignored.
#include "platform/platform.h"
#include "platform/posix_io.h"
#include "platform/posix_start.h"
#include "expand/paged_output.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

int doc_fd = -1;
struct stat doc_stat; // the document's file, as doc_open() found it
int saved_errno = 0;

// -- the document -----------------------------------------------------

} // namespace

bool doc_open(const char* name)
{
    int fd = open_file(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        saved_errno = errno;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        saved_errno = errno;
        close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        saved_errno = EISDIR;
        return false;
    }
    doc_stat = st;
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    doc_fd = fd;
    return true;
}

bool doc_is_output()
{
    return is_standard_output(doc_stat);
}

long doc_read(unsigned char* buf, std::size_t size)
{
    long n = read_some(doc_fd, buf, size);
    if (n < 0) saved_errno = errno;
    return n;
}

void doc_close()
{
    if (doc_fd >= 0) close(doc_fd);
    doc_fd = -1;
}

// -- standard output and error ----------------------------------------

bool out_is_device()
{
    struct stat st;
    return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

bool out_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

bool out_write(const unsigned char* data, std::size_t size)
{
    if (write_all(STDOUT_FILENO, data, size)) return true;
    saved_errno = errno;
    return false;
}

const char* last_error()
{
    return std::strerror(saved_errno);
}

// -- the keyboard -----------------------------------------------------

std::atomic<int> key_waiting{0};

namespace {

key_alarm alarm_hook = nullptr; // called as key_waiting is raised
int key_fd = -1;               // the terminal, opened by the program itself
bool key_signalled = false;    // SIGIO tells of input on key_fd
struct termios found_mode;     // the terminal's mode as it was found
volatile std::sig_atomic_t mode_taken = 0;
bool tstp_caught = false;      // the handlers below are installed
bool cont_caught = false;

// The listing's alarm sounds here, in a signal handler.
static_assert(key_switched_table::signal_safe, "the keyboard's alarm is sounded by a signal handler");

// Allowed from a signal handler.
void raise_key()
{
    key_waiting.store(1, std::memory_order_relaxed);
    if (alarm_hook != nullptr) alarm_hook();
}

bool in_foreground()
{
    pid_t fg = tcgetpgrp(key_fd);
    return fg != -1 && fg == getpgrp();
}

// Non-canonical input without echo; signals are still generated (Ctrl-C
// stays the console break) and output processing is left alone.
void take_mode()
{
    struct termios mode = found_mode;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // Marked taken first: a deadly signal from here on puts the found mode
    // back, whether or not the change below has been made yet.
    mode_taken = 1;
    if (tcsetattr(key_fd, TCSANOW, &mode) == 0)
        raise_key(); // keys may have come while the mode was not ours
    else
        mode_taken = 0;
}

// Puts the found mode back; allowed from a signal handler. SIGTTOU is held
// off so that the mode is put back even if the program was moved out of
// the foreground behind its back.
void give_mode()
{
    if (!mode_taken) return;
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    while (tcsetattr(key_fd, TCSANOW, &found_mode) < 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    mode_taken = 0;
}

void set_handler(int sig, void (*handler)(int))
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void on_input(int)
{
    raise_key();
}

// Give the terminal back, then die by the same signal, so that the parent
// sees how the program ended.
void on_deadly(int sig)
{
    give_mode();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Ctrl-Z: give the terminal back and stop. When continued, take it again,
// but only in the foreground: a job continued with `bg` lists on without
// touching the terminal until SIGCONT brings it back to the foreground.
void on_stop(int)
{
    int e = errno;
    give_mode();
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    // Continued.
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    set_handler(SIGTSTP, on_stop);
    if (!mode_taken && in_foreground()) take_mode();
    errno = e;
}

void on_continue(int)
{
    int e = errno;
    if (!mode_taken && in_foreground()) take_mode();
    errno = e;
}

// Opens the terminal on standard input a second time, for the program
// alone: the flags set on it stay off the shell's file description.
int open_own_terminal()
{
    const char* name = ttyname(STDIN_FILENO);
    if (name == nullptr) return -1;
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat mine, theirs;
    if (fstat(fd, &mine) != 0 || fstat(STDIN_FILENO, &theirs) != 0 ||
        mine.st_rdev != theirs.st_rdev) {
        close(fd);
        return -1;
    }
    return fd;
}

bool out_is_pipe()
{
    struct stat st;
    return fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

} // namespace

void keys_start(key_alarm alarm)
{
    if (!isatty(STDIN_FILENO) || out_is_pipe()) return;
    if (tcgetattr(STDIN_FILENO, &found_mode) != 0) return;
    alarm_hook = alarm;

    key_fd = open_own_terminal();
    if (key_fd >= 0) {
        if (catch_signal(SIGIO, on_input) && fcntl(key_fd, F_SETOWN, getpid()) == 0 &&
            fcntl(key_fd, F_SETFL, O_NONBLOCK | O_ASYNC) == 0) {
            key_signalled = true;
        } else {
            close(key_fd);
            key_fd = -1;
            signal(SIGIO, SIG_IGN);
        }
    }
    if (key_fd < 0) key_fd = STDIN_FILENO; // polled before every byte instead

    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&deadly_signals(), sig) == 1) catch_signal(sig, on_deadly);
    tstp_caught = catch_signal(SIGTSTP, on_stop);
    cont_caught = catch_signal(SIGCONT, on_continue);
    if (in_foreground()) take_mode();
}

bool keys_escape()
{
    // Polled, the flag stays raised: the terminal is looked at before
    // every byte.
    if (key_signalled) key_waiting.store(0, std::memory_order_relaxed);
    if (!mode_taken) return false;
    if (!in_foreground()) return false;
    unsigned char keys[64];
    for (;;) {
        if (!key_signalled) {
            struct pollfd p = {key_fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
        }
        ssize_t n = read(key_fd, keys, sizeof keys);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A cursor or function key comes as Escape, then '[' or 'O' and
        // more bytes, all in one read: one key, and not the Escape key.
        for (ssize_t i = 0; i < n; ++i) {
            if (keys[i] != 27) continue;
            if (i + 1 < n && keys[i + 1] == '[') {
                i += 2;
                while (i < n && keys[i] >= 0x20 && keys[i] <= 0x3F) ++i; // parameters
                continue;                                                // i: final byte
            }
            if (i + 1 < n && keys[i + 1] == 'O') {
                i += 2;
                continue;
            }
            return true;
        }
        if (!key_signalled) return false;
    }
}

void keys_stop()
{
    if (key_fd < 0) return;
    if (tstp_caught) signal(SIGTSTP, SIG_DFL);
    if (cont_caught) signal(SIGCONT, SIG_DFL);
    tstp_caught = cont_caught = false;
    give_mode();
    if (key_signalled) {
        fcntl(key_fd, F_SETFL, O_NONBLOCK);
        signal(SIGIO, SIG_IGN);
        close(key_fd);
    }
    key_fd = -1;
    key_signalled = false;
    alarm_hook = nullptr;
}

void die(int status)
{
    keys_stop();
    std::exit(status);
}
