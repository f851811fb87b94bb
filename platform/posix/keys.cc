// The keyboard on POSIX systems: when standard input is a terminal (and
// standard output is not a pipe, so that a pager downstream keeps the
// keyboard), the program opens the terminal a second time for itself and asks for SIGIO on that
// open, so that nothing changes on the file description the shell shares.
// The handler raises key_waiting and sounds the listing's alarm; the
// listing looks before every document byte and reads the terminal only
// when a key may be waiting. When the terminal cannot be opened a second
// time (another user's terminal after su), a thread waits for input on
// standard input instead (poll, which changes no flag) and does what the
// handler does. When the document is standard input (F=-), the keyboard
// is the controlling terminal, /dev/tty, opened the same way.
//
// While the program is in the foreground the terminal is in
// non-canonical, no-echo input; every way out (the end, an error, a
// deadly signal, Ctrl-Z) puts back the mode it found when it took the
// terminal, and so does a move to the background, seen at the next block
// of the document. Ctrl-Z is watched by a thread of its own (below: stops).
// A signal that was ignored when the program started is left ignored.
//
// Which bytes make the Escape key is the key-sequence reader's to say
// (text/key_reader.h); this file reads the terminal and waits.
#include "platform/platform.h"
#include "platform/posix/io.h"
#include "text/key_reader.h"
#include "platform/posix/start.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/signalfd.h>
#endif
#include <termios.h>
#include <time.h>
#include <unistd.h>

rux::atomic<int> key_waiting{0};

namespace {

// Where keystrokes are read, and how the program learns of them.
enum class key_source {
    none,    // the keyboard is not watched
    own,     // the program's own open of the terminal, which sends SIGIO
    watched, // standard input itself, watched by key_watch's thread
};

// The keyboard's state, all of it: where the keys come from, the keys
// read, the terminal's mode, and the two threads that may run (one that
// watches stops, one that watches standard input). The signal handlers
// and those threads use it too, as each says.
struct keyboard {
    key_alarm alarm = nullptr; // called as key_waiting is raised
    key_source source = key_source::none;
    int fd = -1;     // the terminal the keys are read from
    pid_t group = 0; // the program's process group
    key_reader reader;

    // The terminal's mode as found when the program last took it, and
    // whether it has the program's mode now. Changed under mode_lock
    // (below: the terminal's mode).
    struct termios found_mode {};
    std::atomic<int> mode_taken{0};
    std::atomic_flag mode_lock = ATOMIC_FLAG_INIT;
    // From the moment the terminal is given back for a stop until the
    // stop watcher has seen the stop end: the listing's thread must not
    // take it again meanwhile (the program is about to stop, as every
    // thread of it is reached). Changed under mode_lock.
    bool stopping = false;

    // The stop watcher (below: stops).
    sigset_t stop_signals{};      // of SIGTSTP and SIGCONT, those watched
    sigset_t mask_before_stops{}; // the listing thread's mask before
    pthread_t stopper{};
    bool stopper_runs = false;
    int stop_fd = -1;                // signalfd of stop_signals, where there is one
    int stopper_pipe[2] = {-1, -1};  // a byte: the thread ends

    // The thread that watches standard input (below).
    pthread_t watcher{};
    int watch_pipe[2] = {-1, -1}; // a byte: keys read, or stop
    std::atomic<bool> watch_stop{false};
};
keyboard keys;

// Allowed from a signal handler, and from the watching thread.
void raise_key()
{
    key_waiting.store(1, rux::memory_order_relaxed);
    if (keys.alarm != nullptr) keys.alarm();
}

bool in_foreground()
{
    pid_t fg = tcgetpgrp(keys.fd);
    return fg != -1 && fg == keys.group;
}

// -- the terminal's mode ------------------------------------------------
//
// Three change it: the listing's thread as it follows the foreground, the
// stop watcher's thread around a stop (below), and a deadly signal's
// handler on the way out. One at a time, under a spin lock (the handler
// cannot wait for a mutex), held for a call or two to the terminal, with
// the deadly signals held off meanwhile (the watcher has every signal
// blocked), so that the handler never waits for its own thread. SIGTTOU
// is held off too: a change from the background would otherwise stop the
// program, and it may have been moved out of the foreground behind its
// back. (Plain calls, not an object with a destructor: the layer has no
// exceptions to unwind.)
void lock_mode(sigset_t& old)
{
    sigset_t held = deadly_signals();
    sigaddset(&held, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &held, &old);
    while (keys.mode_lock.test_and_set(std::memory_order_acquire)) {
        struct timespec pause = {0, 50000};
        nanosleep(&pause, nullptr);
    }
}

void unlock_mode(const sigset_t& old)
{
    keys.mode_lock.clear(std::memory_order_release);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Takes the terminal, with the lock: its mode now is the one found, to be
// given back; the program's is non-canonical input without echo made from
// it. Signals are still generated (Ctrl-C stays the console break) and
// output processing is left alone.
void take_mode()
{
    struct termios now;
    if (tcgetattr(keys.fd, &now) != 0) return;
    keys.found_mode = now;
    struct termios mode = now;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    keys.mode_taken.store(1);
    if (tcsetattr(keys.fd, TCSANOW, &mode) == 0) {
        raise_key(); // keys may have come while the mode was not ours
    } else {
        keys.mode_taken.store(0);
    }
}

// Gives the found mode back, with the lock.
void give_mode()
{
    if (!keys.mode_taken.load()) return;
    while (tcsetattr(keys.fd, TCSANOW, &keys.found_mode) < 0 && errno == EINTR) {
    }
    keys.mode_taken.store(0);
}

// Takes or gives the terminal as the foreground says.
void follow_foreground()
{
    sigset_t old;
    lock_mode(old);
    const bool foreground = in_foreground();
    if (foreground && !keys.mode_taken.load() && !keys.stopping) {
        take_mode();
    } else if (!foreground) {
        give_mode();
    }
    unlock_mode(old);
}

void on_input(int)
{
    raise_key();
}

// Give the terminal back, then die by the same signal, so that the parent
// sees how the program ended. Every signal is held off first: another
// deadly one now would wait for the lock this one holds. (A second one
// before that gives the terminal back and ends the program itself.)
void on_deadly(int sig)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    lock_mode(old);
    give_mode();
    signal(sig, SIG_DFL);
    raise(sig); // pending, and fatal as the handler returns
}

// -- stops: the stop watcher --------------------------------------------
//
// Ctrl-Z (SIGTSTP) must give the terminal back before the program stops,
// and take it again after it is continued (in the foreground: a job
// continued with `bg` lists on without touching the terminal); and a
// SIGCONT that comes at any moment must never leave it stopped. A handler
// cannot: the stop it caught is spent, and the one it raises after giving
// the terminal back is a new stop, which a SIGCONT sent meanwhile does not
// undo. So SIGTSTP and SIGCONT are blocked in every thread and never
// handled; a thread of their own waits until one is pending (a signalfd,
// which takes nothing from the queue), gives the terminal back, and lets
// a pending SIGTSTP through by unblocking it for itself: its default
// action stops the program. A SIGCONT sent after the SIGTSTP, however
// soon, takes the pending SIGTSTP away or continues the stopped program,
// as for any stop; either way the thread then takes the terminal once,
// in the foreground. A SIGCONT without a stop of this kind (fg after
// SIGSTOP, a shell whose fg of a running job sends one) takes it too.
// A signal ignored at the start is not watched, and stays ignored.

// Without a signalfd the thread looks for pending signals this often.
constexpr int stop_look_ms = 20;

// Unblocks in this thread the watched signals it did not block before.
void unblock_stop_signals()
{
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int sig : {SIGTSTP, SIGCONT})
        if (sigismember(&keys.stop_signals, sig) == 1 && sigismember(&keys.mask_before_stops, sig) != 1) sigaddset(&unblock, sig);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

bool is_pending(int sig)
{
    sigset_t pending;
    return sigismember(&keys.stop_signals, sig) == 1 && sigpending(&pending) == 0 && sigismember(&pending, sig) == 1;
}

// Gives the terminal back, and stops if the SIGTSTP is still pending.
void stop_here()
{
    sigset_t old, tstp;
    lock_mode(old);
    keys.stopping = true;
    give_mode();
    unlock_mode(old);
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr); // the stop, if still pending
    pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
}

void* stop_watch(void*)
{
    const sigset_t cont = [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCONT);
        return set;
    }();
    for (;;) {
        struct pollfd p[2] = {{keys.stopper_pipe[0], POLLIN, 0}, {keys.stop_fd, POLLIN, 0}};
        const int n = poll(p, keys.stop_fd >= 0 ? 2 : 1, keys.stop_fd >= 0 ? -1 : stop_look_ms);
        if (n < 0 && errno != EINTR) return nullptr;
        if (n > 0 && p[0].revents != 0) return nullptr;
        const bool stopped = is_pending(SIGTSTP);
        if (stopped) stop_here();
        bool continued = false;
        const struct timespec now = {0, 0};
        while (sigismember(&keys.stop_signals, SIGCONT) == 1 && sigtimedwait(&cont, nullptr, &now) == SIGCONT)
            continued = true;
        if (stopped || continued) {
            sigset_t old;
            lock_mode(old);
            keys.stopping = false;
            if (!keys.mode_taken.load() && in_foreground()) take_mode();
            unlock_mode(old);
        }
    }
}

// Blocks the watched signals in this thread (and so in every thread made
// from now on) and starts the watcher.
void start_stopper()
{
    sigemptyset(&keys.stop_signals);
    for (int sig : {SIGTSTP, SIGCONT}) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&keys.stop_signals, sig);
    }
    if (sigismember(&keys.stop_signals, SIGTSTP) != 1 && sigismember(&keys.stop_signals, SIGCONT) != 1) return;
    if (pipe2(keys.stopper_pipe, O_CLOEXEC) != 0) return;
    pthread_sigmask(SIG_BLOCK, &keys.stop_signals, &keys.mask_before_stops);
#ifdef __linux__
    keys.stop_fd = signalfd(-1, &keys.stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
#endif
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    keys.stopper_runs = pthread_create(&keys.stopper, nullptr, stop_watch, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
#ifdef __linux__
    if (keys.stopper_runs) pthread_setname_np(keys.stopper, "ruxdoc stops");
#endif
    if (!keys.stopper_runs) {
        // Left to the system: Ctrl-Z stops with the terminal as it is.
        unblock_stop_signals();
        for (int fd : {keys.stop_fd, keys.stopper_pipe[0], keys.stopper_pipe[1]})
            if (fd >= 0) close(fd);
        keys.stop_fd = keys.stopper_pipe[0] = keys.stopper_pipe[1] = -1;
    }
}

// Ends the watcher; the listing's thread has its mask back, so that a
// SIGTSTP still pending stops the program now.
void end_stopper()
{
    if (!keys.stopper_runs) return;
    char c = 's';
    while (write(keys.stopper_pipe[1], &c, 1) < 0 && errno == EINTR) {
    }
    pthread_join(keys.stopper, nullptr);
    keys.stopper_runs = false;
    for (int fd : {keys.stop_fd, keys.stopper_pipe[0], keys.stopper_pipe[1]})
        if (fd >= 0) close(fd);
    keys.stop_fd = keys.stopper_pipe[0] = keys.stopper_pipe[1] = -1;
    unblock_stop_signals();
}

// Opens the terminal a second time, for the program alone: the flags set
// on it stay off the shell's file description. The terminal on standard
// input (it must be the same device), or the controlling terminal.
int open_own_terminal(bool controlling)
{
    const char* name = controlling ? "/dev/tty" : ttyname(STDIN_FILENO);
    if (name == nullptr) return -1;
    int fd = open_file(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat mine, theirs;
    if (!controlling && (fstat(fd, &mine) != 0 || fstat(STDIN_FILENO, &theirs) != 0 ||
                         mine.st_rdev != theirs.st_rdev)) {
        close(fd);
        return -1;
    }
    return fd;
}

// -- the watching thread, when the terminal cannot be opened again ------
//
// It waits in poll() for input on standard input and raises the flag and
// the alarm, as SIGIO does; then it waits in read() on its pipe until the
// listing has read the keys (keys_resume), so that keys left queued (the
// program in the background) do not raise the flag again and again.

void* key_watch(void*)
{
    for (;;) {
        struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {keys.watch_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        char c;
        if (p[1].revents != 0) {
            if (read(keys.watch_pipe[0], &c, 1) != 1 || keys.watch_stop.load()) return nullptr;
            continue;
        }
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return nullptr; // no more keys
        if (!(p[0].revents & POLLIN)) continue;
        raise_key();
        if (read(keys.watch_pipe[0], &c, 1) != 1 || keys.watch_stop.load()) return nullptr;
    }
}

bool start_watcher()
{
    if (pipe2(keys.watch_pipe, O_CLOEXEC) != 0) return false;
    // Never blocks the listing, even if the thread has ended (a hangup).
    fcntl(keys.watch_pipe[1], F_SETFL, O_NONBLOCK);
    keys.watch_stop.store(false);
    // Every signal goes to the main thread: the thread starts with all
    // of them blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = pthread_create(&keys.watcher, nullptr, key_watch, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!started) {
        close(keys.watch_pipe[0]);
        close(keys.watch_pipe[1]);
    }
    return started;
}

void keys_resume()
{
    char c = 'r';
    while (write(keys.watch_pipe[1], &c, 1) < 0 && errno == EINTR) {
    }
}

void stop_watcher()
{
    keys.watch_stop.store(true);
    char c = 's';
    while (write(keys.watch_pipe[1], &c, 1) < 0 && errno == EINTR) {
    }
    pthread_join(keys.watcher, nullptr);
    close(keys.watch_pipe[0]);
    close(keys.watch_pipe[1]);
}

// -- reading the keys ---------------------------------------------------

// Reads what is queued, never waiting: the count, or 0 when nothing is.
// Standard input, shared with the shell, is not made non-blocking: it is
// polled first.
long read_queued(unsigned char* bytes, std::size_t size)
{
    for (;;) {
        if (keys.source == key_source::watched) {
            struct pollfd p = {keys.fd, POLLIN, 0};
            int r = poll(&p, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || !(p.revents & POLLIN)) return 0;
        }
        ssize_t n = read(keys.fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<long>(n) : 0;
    }
}

// Waits up to `ms` for input on the terminal.
bool input_within(int ms)
{
    struct timespec now, end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_nsec += ms * 1000000L;
    end.tv_sec += end.tv_nsec / 1000000000L;
    end.tv_nsec %= 1000000000L;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = (end.tv_sec - now.tv_sec) * 1000LL + (end.tv_nsec - now.tv_nsec) / 1000000L;
        if (left < 0) left = 0;
        struct pollfd p = {keys.fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0) return (p.revents & POLLIN) != 0;
        if (r == 0 || errno != EINTR) return false;
    }
}

// Reads until nothing is queued; true at the Escape key, as the
// key-sequence reader says: an ESC that nothing follows within its wait.
bool read_keys()
{
    unsigned char bytes[64];
    for (;;) {
        const long n = read_queued(bytes, sizeof bytes);
        if (n > 0) {
            keys.reader.take(bytes, static_cast<std::size_t>(n));
            continue;
        }
        switch (keys.reader.at_end(false)) {
        case keys_read::others:
            return false;
        case keys_read::escape:
            return true;
        case keys_read::wait:
            if (!input_within(key_reader::escape_wait_ms)) return keys.reader.at_end(true) == keys_read::escape;
            break;
        }
    }
}

} // namespace

void keys_start(key_alarm alarm, bool doc_on_stdin)
{
    if (out_is_pipe()) return;
    // With the document on standard input the keyboard is the controlling
    // terminal, unless standard input is that terminal: then what is
    // typed is the document.
    if (doc_on_stdin ? isatty(STDIN_FILENO) : !isatty(STDIN_FILENO)) return;
    int fd = open_own_terminal(doc_on_stdin);
    if (doc_on_stdin && fd < 0) return;
    struct termios mode;
    if (tcgetattr(fd >= 0 ? fd : STDIN_FILENO, &mode) != 0) {
        if (fd >= 0) close(fd);
        return;
    }
    keys.alarm = alarm;
    keys.group = getpgrp();
    keys.reader.reset();

    if (fd >= 0) {
        if (catch_signal(SIGIO, on_input) && fcntl(fd, F_SETOWN, getpid()) == 0 &&
            fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) == 0) {
            keys.fd = fd;
            keys.source = key_source::own;
        } else {
            close(fd);
            signal(SIGIO, SIG_IGN);
        }
    }
    if (keys.source == key_source::none && !doc_on_stdin) {
        keys.fd = STDIN_FILENO;
        if (start_watcher()) keys.source = key_source::watched;
    }
    if (keys.source == key_source::none) {
        keys.fd = -1;
        keys.alarm = nullptr;
        return;
    }

    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&deadly_signals(), sig) == 1) catch_signal(sig, on_deadly);
    start_stopper();
    keys_follow_foreground();
}

bool keys_escape()
{
    key_waiting.store(0, rux::memory_order_relaxed);
    // Keys are read only while the mode is ours; those that wait meanwhile
    // are read once it is taken again (which raises the flag), and the
    // thread waits until then.
    if (keys.source == key_source::none || !keys.mode_taken.load() || !in_foreground()) return false;
    bool escape = read_keys();
    if (keys.source == key_source::watched) keys_resume();
    return escape;
}

void keys_follow_foreground()
{
    if (keys.source == key_source::none) return;
    if (in_foreground() != (keys.mode_taken.load() != 0)) follow_foreground();
}

void keys_stop()
{
    if (keys.source == key_source::none) return;
    end_stopper();
    sigset_t old;
    lock_mode(old);
    give_mode();
    unlock_mode(old);
    if (keys.source == key_source::own) {
        fcntl(keys.fd, F_SETFL, O_NONBLOCK);
        signal(SIGIO, SIG_IGN);
        close(keys.fd);
    } else {
        stop_watcher();
    }
    keys.fd = -1;
    keys.source = key_source::none;
    keys.alarm = nullptr;
}

void die(int status)
{
    keys_stop();
    std::exit(status);
}
