// The keyboard on POSIX systems. When standard input is a terminal (and
// standard output is not a pipe, so that a pager downstream keeps the
// keyboard), one thread of the keyboard's own owns the terminal: it alone
// takes the terminal's mode (non-canonical input without echo) while the
// program is the foreground job and gives it back, reads the keys, and
// watches the signals that must give the terminal back first: Ctrl-Z
// (SIGTSTP), SIGCONT and the deadly ones. None of them is caught: they are
// blocked in every thread and the thread sees them pending (a signalfd,
// or a look every few milliseconds where there is none). The listing's
// thread never touches the terminal; it looks at key_waiting, which the
// thread raises once an ESC is read, and keys_escape() waits for the
// thread to say whether that ESC was the Escape key. With the document on
// standard input (F=-) the keyboard is the controlling terminal, /dev/tty.
//
// Which bytes make the Escape key is the key-sequence reader's to say
// (text/key_reader.h); this file reads the terminal and waits.
#include "platform/platform.h"
#include "platform/posix/io.h"
#include "platform/posix/start.h"
#include "text/key_reader.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <sys/signalfd.h>
#endif
#include <termios.h>
#include <time.h>
#include <unistd.h>

rux::atomic<int> key_waiting{0};

namespace {

// The foreground is looked at this often, and so are the pending signals
// where there is no signalfd.
constexpr int look_ms = 20;

// The keyboard's state. The thread alone uses what is below `thread`,
// but for the two atomic words it shares with the listing's keys_escape().
struct keyboard {
    int fd = -1;            // the terminal: standard input, or /dev/tty with F=-
    pid_t group = 0;        // the program's process group
    sigset_t watched{};     // SIGTSTP, SIGCONT, the deadly: those neither ignored nor blocked at the start
    sigset_t mask_before{}; // the listing thread's mask before
    int end_pipe[2] = {-1, -1}; // a byte from keys_stop(): the thread gives the terminal back and ends
    int signal_fd = -1;         // of `watched`, where there is a signalfd
    pthread_t thread{};
    bool runs = false;

    struct termios found{}, ours{}; // the mode found at the last take, and the one set then
    bool taken = false;
    bool reading = true; // until the Escape key or a hang-up: keys are read
    key_reader reader;
    std::atomic<bool> judging{false}; // an ESC is read, what it begins not yet known
    std::atomic<bool> escape{false};
};
keyboard keys;

bool same_mode(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Takes the terminal: the mode found now is the one to give back. Input
// signals stay (Ctrl-C is the console break) and output is left alone.
// The thread has SIGTTOU blocked, so that a change made just as the job
// leaves the foreground is made, not a stop.
void take_mode()
{
    if (tcgetattr(keys.fd, &keys.found) != 0) return;
    struct termios mode = keys.found;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    keys.taken = tcsetattr(keys.fd, TCSANOW, &mode) == 0 && tcgetattr(keys.fd, &keys.ours) == 0;
    keys.reader.reset();
}

void give_mode()
{
    if (!keys.taken) return;
    while (tcsetattr(keys.fd, TCSANOW, &keys.found) < 0 && errno == EINTR) {
    }
    keys.taken = false;
}

void follow_foreground()
{
    if (tcgetpgrp(keys.fd) != keys.group) {
        give_mode();
    } else if (!keys.taken) {
        take_mode();
    }
}

sigset_t only(int sig)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    return one;
}

// Takes the watched signals pending for this thread or the program. A
// deadly one, or a stop: the terminal is given back, then the signal,
// still pending, is let through in this thread, and its default action
// ends or stops the program (nothing is caught). A SIGCONT sent before
// takes a pending stop away, as for any stop, and the program lists on.
void take_signals()
{
    sigset_t pending;
    if (sigpending(&pending) != 0) return;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGCONT || sigismember(&keys.watched, sig) != 1 || sigismember(&pending, sig) != 1) continue;
        give_mode();
        const sigset_t one = only(sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        pthread_sigmask(SIG_BLOCK, &one, nullptr);
    }
    const sigset_t cont = only(SIGCONT);
    const struct timespec now = {0, 0};
    bool continued = false;
    while (sigismember(&keys.watched, SIGCONT) == 1 && sigtimedwait(&cont, nullptr, &now) == SIGCONT) continued = true;
    // After a stop this thread did not see (SIGSTOP), a shell may have set
    // a mode of its own: that one is found, and taken again.
    struct termios mode;
    if (continued && keys.taken && (tcgetattr(keys.fd, &mode) != 0 || !same_mode(mode, keys.ours))) keys.taken = false;
}

// Reads what is queued, never more (standard input, which the program
// shares, is not made non-blocking), into the key reader.
bool read_queued()
{
    unsigned char bytes[64];
    int queued = 0;
    if (ioctl(keys.fd, FIONREAD, &queued) != 0 || queued <= 0) return false;
    const ssize_t n = read(keys.fd, bytes, static_cast<std::size_t>(queued) < sizeof bytes ? static_cast<std::size_t>(queued) : sizeof bytes);
    if (n <= 0) return false;
    keys.reader.take(bytes, static_cast<std::size_t>(n));
    return true;
}

// Reads the keys queued. After an ESC that may begin a sequence, the
// listing is told to wait (key_waiting), and the thread waits for the
// rest of the sequence, with nothing else polled, until the reader
// knows whether it was the Escape key.
void read_keys()
{
    while (read_queued()) {
    }
    keys_read r;
    while ((r = keys.reader.at_end(false)) == keys_read::wait) {
        if (!keys.judging.exchange(true)) key_waiting.store(1);
        struct pollfd p = {keys.fd, POLLIN, 0};
        if (poll(&p, 1, key_reader::escape_wait_ms) <= 0 || !read_queued()) {
            r = keys.reader.at_end(true);
            break;
        }
        while (read_queued()) {
        }
    }
    if (r == keys_read::escape) {
        keys.reading = false; // what is typed after it is left to the shell
        keys.escape.store(true);
        key_waiting.store(1);
    }
    if (keys.judging.load()) {
        keys.judging.store(false);
        keys.judging.notify_all();
    }
}

void* run_keyboard(void*)
{
    for (;;) {
        follow_foreground();
        struct pollfd p[3] = {{keys.end_pipe[0], POLLIN, 0}, {keys.signal_fd, POLLIN, 0}, {keys.fd, POLLIN, 0}};
        const bool reading = keys.taken && keys.reading;
        if (keys.signal_fd < 0) p[1] = p[2];
        const nfds_t n = (keys.signal_fd >= 0 ? 2 : 1) + (reading ? 1 : 0);
        if (poll(p, n, look_ms) < 0 && errno != EINTR) break;
        take_signals(); // before the end: one sent to this thread alone would be lost
        if (p[0].revents != 0) break;
        const short keyboard = reading ? p[n - 1].revents : 0;
        if ((keyboard & (POLLERR | POLLHUP | POLLNVAL)) != 0) keys.reading = false; // no more keys
        if ((keyboard & POLLIN) != 0 && keys.taken) read_keys();
    }
    give_mode();
    return nullptr;
}

void close_all()
{
    for (int* fd : {&keys.end_pipe[0], &keys.end_pipe[1], &keys.signal_fd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (keys.fd > STDERR_FILENO) close(keys.fd);
    keys.fd = -1;
}

} // namespace

void keys_start(bool doc_on_stdin)
{
    if (out_is_pipe()) return;
    // With the document on standard input the keyboard is the controlling
    // terminal, unless standard input is that terminal: then what is
    // typed is the document.
    if (doc_on_stdin ? isatty(STDIN_FILENO) : !isatty(STDIN_FILENO)) return;
    keys.fd = doc_on_stdin ? open_file("/dev/tty", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : STDIN_FILENO;
    struct termios mode;
    if (keys.fd < 0 || tcgetattr(keys.fd, &mode) != 0 || pipe2(keys.end_pipe, O_CLOEXEC) != 0) return close_all();
    keys.group = getpgrp();

    // A signal ignored or blocked at the start stays so, and unwatched.
    pthread_sigmask(SIG_SETMASK, nullptr, &keys.mask_before);
    sigset_t all = deadly_signals();
    sigaddset(&all, SIGTSTP);
    sigaddset(&all, SIGCONT);
    sigemptyset(&keys.watched);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now;
        if (sigismember(&all, sig) == 1 && sigismember(&keys.mask_before, sig) != 1 &&
            sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            sigaddset(&keys.watched, sig);
    }
    pthread_sigmask(SIG_BLOCK, &keys.watched, nullptr);
#ifdef __linux__
    keys.signal_fd = signalfd(-1, &keys.watched, SFD_CLOEXEC | SFD_NONBLOCK);
#endif
    sigfillset(&all); // the thread starts with every signal blocked
    sigset_t listing;
    pthread_sigmask(SIG_SETMASK, &all, &listing);
    const int failed = pthread_create(&keys.thread, nullptr, run_keyboard, nullptr);
    pthread_sigmask(SIG_SETMASK, failed != 0 ? &keys.mask_before : &listing, nullptr);
    if (failed != 0) {
        // Without the thread the terminal is never changed.
        report("the keyboard", {"Escape is not watched (no thread: ", error_text(failed), ")"});
        return close_all();
    }
    keys.runs = true;
#ifdef __linux__
    pthread_setname_np(keys.thread, "ruxdoc keys");
#endif
}

bool keys_escape()
{
    key_waiting.store(0);
    while (keys.judging.load()) keys.judging.wait(true);
    return keys.escape.load();
}

// The thread follows the foreground on its own.
void keys_follow_foreground() {}

void keys_stop()
{
    if (!keys.runs) return;
    char c = 's';
    while (write(keys.end_pipe[1], &c, 1) < 0 && errno == EINTR) {
    }
    pthread_join(keys.thread, nullptr);
    keys.runs = false;
    close_all();
    key_waiting.store(0);
    // The terminal is given back: a stop or a deadly signal held for the
    // listing's thread alone comes now.
    pthread_sigmask(SIG_SETMASK, &keys.mask_before, nullptr);
}

void die(int status)
{
    keys_stop();
    std::exit(status);
}
