// The operating-system layer on POSIX systems.
//
// The keyboard: when standard input is a terminal (and standard output is
// not a pipe, so that a pager downstream keeps the keyboard), the program
// opens the terminal a second time for itself and asks for SIGIO on that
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
#include "platform/lanes.h"
#include "platform/platform.h"
#include "platform/posix_io.h"
#include "platform/posix_start.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/signalfd.h>
#endif
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

int doc_fd = -1;
struct stat doc_stat; // the document's file, as doc_open() found it
bool doc_on_stdin = false; // F=-: not closed, and the keyboard is /dev/tty
// The reason of this thread's last failure: each lane keeps its own.
thread_local int saved_errno = 0;
constexpr int out_pipe_size = 1 << 20;

// -- the document -----------------------------------------------------

} // namespace

bool doc_open(const char* name)
{
    bool on_stdin = name[0] == '-' && name[1] == '\0';
    int fd = on_stdin ? STDIN_FILENO : open_file(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        saved_errno = errno;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        saved_errno = errno;
        if (!on_stdin) close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (!on_stdin) close(fd);
        saved_errno = EISDIR;
        return false;
    }
    doc_stat = st;
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    doc_fd = fd;
    doc_on_stdin = on_stdin;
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

long doc_read_at(std::uint64_t offset, unsigned char* buf, std::size_t size)
{
    ssize_t n;
    do n = pread(doc_fd, buf, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    if (n < 0) saved_errno = errno;
    return static_cast<long>(n);
}

bool doc_seek(std::uint64_t offset)
{
    if (lseek(doc_fd, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    saved_errno = errno;
    return false;
}

// -- lanes --------------------------------------------------------------

namespace {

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

// The lanes begin together: each thread waits at the gate until all
// have started (1), or one could not (2) and none lists.
struct lane_start {
    void (*lane)(int, void*);
    void* ctx;
    int index;
    rux::atomic<std::uint32_t>* gate;
};

void* other_lane(void* arg)
{
    auto* start = static_cast<lane_start*>(arg);
    lanes_wait(*start->gate, 0);
    if (start->gate->load(rux::memory_order_acquire) == 1) start->lane(start->index, start->ctx);
    return nullptr;
}

// Waiting for a turn: a lane looks at the word for a while (another lane's
// write is soon done, and on a virtual machine a sleeping processor is
// slow to wake), then sleeps until woken.
constexpr int lane_spins = 20000;
pthread_mutex_t lane_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t lane_turn = PTHREAD_COND_INITIALIZER;

// A pause between two looks: the processor's own hint that this is a
// wait (it lets the other thread of a core run, and saves power), where
// it has one; else nothing but the look.
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
    __asm__ __volatile__("yield" ::: "memory");
#elif defined(__powerpc__) || defined(__powerpc64__)
    __asm__ __volatile__("or 27,27,27" ::: "memory"); // lower this thread's priority a moment
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

} // namespace

int doc_lanes()
{
    struct stat out;
    if (doc_fd < 0 || doc_on_stdin || !S_ISREG(doc_stat.st_mode) || fstat(STDOUT_FILENO, &out) != 0 ||
        !S_ISREG(out.st_mode))
        return 0;
    const int processors = allowed_processors();
    return processors >= 2 ? processors : 0;
}

bool run_lanes(void (*lane)(int, void*), void* ctx, int count)
{
    constexpr int most = 8;
    if (count < 2 || count > most) return false;
    lane_start starts[most];
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
#ifdef __linux__
    // The other lanes start on other processors than this one: the
    // scheduler may otherwise keep them on one for a long while.
    cpu_set_t allowed;
    int here = sched_getcpu();
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && here >= 0 && here < CPU_SETSIZE &&
        CPU_COUNT(&allowed) >= 2) {
        CPU_CLR(here, &allowed);
        pthread_attr_setaffinity_np(&attr, sizeof allowed, &allowed);
    }
#endif
    // Every signal goes to this thread: the others start with all of
    // them blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t threads[most];
    rux::atomic<std::uint32_t> gate{0};
    int started = 1;
    for (; started < count; ++started) {
        starts[started] = {lane, ctx, started, &gate};
        if (pthread_create(&threads[started], &attr, other_lane, &starts[started]) != 0) break;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    gate.store(started == count ? 1 : 2, rux::memory_order_release);
    lanes_wake(gate);
    if (started == count) lane(0, ctx);
    for (int i = 1; i < started; ++i) pthread_join(threads[i], nullptr);
    return started == count;
}

// No wake-up is lost: the sleeper looks at the word once more under the
// lock, and the waker changes the word before it takes the lock.
void lanes_wait(const rux::atomic<std::uint32_t>& word, std::uint32_t seen)
{
    for (int i = 0; i < lane_spins; ++i) {
        if (word.load(rux::memory_order_acquire) != seen) return;
        relax();
    }
    pthread_mutex_lock(&lane_lock);
    while (word.load(rux::memory_order_acquire) == seen) pthread_cond_wait(&lane_turn, &lane_lock);
    pthread_mutex_unlock(&lane_lock);
}

void lanes_wake(const rux::atomic<std::uint32_t>&)
{
    pthread_mutex_lock(&lane_lock);
    pthread_cond_broadcast(&lane_turn);
    pthread_mutex_unlock(&lane_lock);
}

void doc_close()
{
    if (doc_fd >= 0 && !doc_on_stdin) close(doc_fd);
    doc_fd = -1;
}

// -- standard output and error ----------------------------------------

bool out_is_terminal()
{
    return isatty(STDOUT_FILENO) != 0;
}

std::uint32_t clock_ms()
{
    struct timespec t;
#ifdef CLOCK_MONOTONIC_COARSE
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t); // a few ms fine, and cheap
#else
    clock_gettime(CLOCK_MONOTONIC, &t);
#endif
    return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

bool out_each_char()
{
    return false;
}

namespace {

// Into a pipe, the reader drains what the listing wrote while it makes
// the next buffer's text, if the pipe holds more than a buffer: the pipe
// is asked for 1 MiB, the most a user may set (fs.pipe-max-size), before
// the first write. Where the system refuses, the pipe stays as it was.
void widen_pipe()
{
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
        const int size = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
        if (size >= 0 && size < out_pipe_size) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, out_pipe_size);
    }
#endif
}

bool out_written = false;

} // namespace

bool out_write(const unsigned char* data, std::size_t size)
{
    if (!out_written) {
        out_written = true;
        widen_pipe();
    }
    if (write_all(STDOUT_FILENO, data, size)) return true;
    saved_errno = errno;
    return false;
}

const char* last_error()
{
    return error_text(saved_errno);
}

int last_error_code()
{
    return saved_errno;
}

const char* error_text(int code)
{
    return std::strerror(code);
}


// -- the keyboard -----------------------------------------------------

rux::atomic<int> key_waiting{0};

namespace {

// Where keystrokes are read, and how the program learns of them.
enum class key_source {
    none,    // the keyboard is not watched
    own,     // the program's own open of the terminal, which sends SIGIO
    watched, // standard input itself, watched by key_watch's thread
};

key_alarm alarm_hook = nullptr; // called as key_waiting is raised
key_source source = key_source::none;
int key_fd = -1;               // the terminal the keys are read from
pid_t own_group = 0;           // the program's process group
// The terminal's mode as found when the program last took it, and whether
// it has the program's mode now. Changed under mode_lock (below).
struct termios found_mode;
std::atomic<int> mode_taken{0};

// How far the keys read so far are into a key sequence. ESC begins one;
// ESC [ (CSI) takes parameters up to a final byte, ESC O (SS3) a final
// byte; ESC and any other byte is that key with Alt. ESC ESC: the first is
// Alt for the key that the second begins. Kept from one read to the next.
enum class key_part { none, escape, csi, ss3 };
key_part keys_part = key_part::none;

// How long a lone ESC waits for the rest of a key sequence before it is
// the Escape key, as terminal programs wait.
constexpr int escape_wait_ms = 25;

// Allowed from a signal handler, and from the watching thread.
void raise_key()
{
    key_waiting.store(1, rux::memory_order_relaxed);
    if (alarm_hook != nullptr) alarm_hook();
}

bool in_foreground()
{
    pid_t fg = tcgetpgrp(key_fd);
    return fg != -1 && fg == own_group;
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
std::atomic_flag mode_lock = ATOMIC_FLAG_INIT;

void lock_mode(sigset_t& old)
{
    sigset_t held = deadly_signals();
    sigaddset(&held, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &held, &old);
    while (mode_lock.test_and_set(std::memory_order_acquire)) {
        struct timespec pause = {0, 50000};
        nanosleep(&pause, nullptr);
    }
}

void unlock_mode(const sigset_t& old)
{
    mode_lock.clear(std::memory_order_release);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Takes the terminal, with the lock: its mode now is the one found, to be
// given back; the program's is non-canonical input without echo made from
// it. Signals are still generated (Ctrl-C stays the console break) and
// output processing is left alone.
void take_mode()
{
    struct termios now;
    if (tcgetattr(key_fd, &now) != 0) return;
    found_mode = now;
    struct termios mode = now;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    mode_taken.store(1);
    if (tcsetattr(key_fd, TCSANOW, &mode) == 0) {
        raise_key(); // keys may have come while the mode was not ours
    } else {
        mode_taken.store(0);
    }
}

// Gives the found mode back, with the lock.
void give_mode()
{
    if (!mode_taken.load()) return;
    while (tcsetattr(key_fd, TCSANOW, &found_mode) < 0 && errno == EINTR) {
    }
    mode_taken.store(0);
}

// Takes or gives the terminal as the foreground says.
void follow_foreground()
{
    sigset_t old;
    lock_mode(old);
    const bool foreground = in_foreground();
    if (foreground && !mode_taken.load()) {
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

sigset_t stop_signals;         // of SIGTSTP and SIGCONT, those watched
sigset_t mask_before_stops;    // the listing thread's mask before
pthread_t stopper;
bool stopper_runs = false;
int stop_fd = -1;              // signalfd of stop_signals, where there is one
int stopper_pipe[2] = {-1, -1}; // a byte: the thread ends
// Without a signalfd the thread looks for pending signals this often.
constexpr int stop_look_ms = 20;

// Unblocks in this thread the watched signals it did not block before.
void unblock_stop_signals()
{
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int sig : {SIGTSTP, SIGCONT})
        if (sigismember(&stop_signals, sig) == 1 && sigismember(&mask_before_stops, sig) != 1) sigaddset(&unblock, sig);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

bool is_pending(int sig)
{
    sigset_t pending;
    return sigismember(&stop_signals, sig) == 1 && sigpending(&pending) == 0 && sigismember(&pending, sig) == 1;
}

// Gives the terminal back, and stops if the SIGTSTP is still pending.
void stop_here()
{
    sigset_t old, tstp;
    lock_mode(old);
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
        struct pollfd p[2] = {{stopper_pipe[0], POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int n = poll(p, stop_fd >= 0 ? 2 : 1, stop_fd >= 0 ? -1 : stop_look_ms);
        if (n < 0 && errno != EINTR) return nullptr;
        if (n > 0 && p[0].revents != 0) return nullptr;
        const bool stopped = is_pending(SIGTSTP);
        if (stopped) stop_here();
        bool continued = false;
        const struct timespec now = {0, 0};
        while (sigismember(&stop_signals, SIGCONT) == 1 && sigtimedwait(&cont, nullptr, &now) == SIGCONT)
            continued = true;
        if (stopped || continued) {
            sigset_t old;
            lock_mode(old);
            if (!mode_taken.load() && in_foreground()) take_mode();
            unlock_mode(old);
        }
    }
}

// Blocks the watched signals in this thread (and so in every thread made
// from now on) and starts the watcher.
void start_stopper()
{
    sigemptyset(&stop_signals);
    for (int sig : {SIGTSTP, SIGCONT}) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&stop_signals, sig);
    }
    if (sigismember(&stop_signals, SIGTSTP) != 1 && sigismember(&stop_signals, SIGCONT) != 1) return;
    if (pipe2(stopper_pipe, O_CLOEXEC) != 0) return;
    pthread_sigmask(SIG_BLOCK, &stop_signals, &mask_before_stops);
#ifdef __linux__
    stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
#endif
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    stopper_runs = pthread_create(&stopper, nullptr, stop_watch, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
#ifdef __linux__
    if (stopper_runs) pthread_setname_np(stopper, "ruxdoc stops");
#endif
    if (!stopper_runs) {
        // Left to the system: Ctrl-Z stops with the terminal as it is.
        unblock_stop_signals();
        for (int fd : {stop_fd, stopper_pipe[0], stopper_pipe[1]})
            if (fd >= 0) close(fd);
        stop_fd = stopper_pipe[0] = stopper_pipe[1] = -1;
    }
}

// Ends the watcher; the listing's thread has its mask back, so that a
// SIGTSTP still pending stops the program now.
void end_stopper()
{
    if (!stopper_runs) return;
    char c = 's';
    while (write(stopper_pipe[1], &c, 1) < 0 && errno == EINTR) {
    }
    pthread_join(stopper, nullptr);
    stopper_runs = false;
    for (int fd : {stop_fd, stopper_pipe[0], stopper_pipe[1]})
        if (fd >= 0) close(fd);
    stop_fd = stopper_pipe[0] = stopper_pipe[1] = -1;
    unblock_stop_signals();
}

// Opens the terminal a second time, for the program alone: the flags set
// on it stay off the shell's file description. The terminal on standard
// input (it must be the same device), or the controlling terminal.
int open_own_terminal(bool controlling)
{
    const char* name = controlling ? "/dev/tty" : ttyname(STDIN_FILENO);
    if (name == nullptr) return -1;
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat mine, theirs;
    if (!controlling && (fstat(fd, &mine) != 0 || fstat(STDIN_FILENO, &theirs) != 0 ||
                         mine.st_rdev != theirs.st_rdev)) {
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

// -- the watching thread, when the terminal cannot be opened again ------
//
// It waits in poll() for input on standard input and raises the flag and
// the alarm, as SIGIO does; then it waits in read() on its pipe until the
// listing has read the keys (keys_resume), so that keys left queued (the
// program in the background) do not raise the flag again and again.

pthread_t watcher;
int watch_pipe[2] = {-1, -1}; // a byte: keys read, or stop
std::atomic<bool> watch_stop{false};

void* key_watch(void*)
{
    for (;;) {
        struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {watch_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        char c;
        if (p[1].revents != 0) {
            if (read(watch_pipe[0], &c, 1) != 1 || watch_stop.load()) return nullptr;
            continue;
        }
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return nullptr; // no more keys
        if (!(p[0].revents & POLLIN)) continue;
        raise_key();
        if (read(watch_pipe[0], &c, 1) != 1 || watch_stop.load()) return nullptr;
    }
}

bool start_watcher()
{
    if (pipe2(watch_pipe, O_CLOEXEC) != 0) return false;
    // Never blocks the listing, even if the thread has ended (a hangup).
    fcntl(watch_pipe[1], F_SETFL, O_NONBLOCK);
    watch_stop.store(false);
    // Every signal goes to the main thread: the thread starts with all
    // of them blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = pthread_create(&watcher, nullptr, key_watch, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!started) {
        close(watch_pipe[0]);
        close(watch_pipe[1]);
    }
    return started;
}

void keys_resume()
{
    char c = 'r';
    while (write(watch_pipe[1], &c, 1) < 0 && errno == EINTR) {
    }
}

void stop_watcher()
{
    watch_stop.store(true);
    char c = 's';
    while (write(watch_pipe[1], &c, 1) < 0 && errno == EINTR) {
    }
    pthread_join(watcher, nullptr);
    close(watch_pipe[0]);
    close(watch_pipe[1]);
}

// -- reading the keys ---------------------------------------------------

// Reads what is queued, never waiting: the count, or 0 when nothing is.
// Standard input, shared with the shell, is not made non-blocking: it is
// polled first.
long read_queued(unsigned char* keys, std::size_t size)
{
    for (;;) {
        if (source == key_source::watched) {
            struct pollfd p = {key_fd, POLLIN, 0};
            int r = poll(&p, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || !(p.revents & POLLIN)) return 0;
        }
        ssize_t n = read(key_fd, keys, size);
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
        struct pollfd p = {key_fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0) return (p.revents & POLLIN) != 0;
        if (r == 0 || errno != EINTR) return false;
    }
}

void take_key_byte(unsigned char c)
{
    switch (keys_part) {
    case key_part::escape:
        keys_part = c == '[' ? key_part::csi : c == 'O' ? key_part::ss3 : c == 27 ? key_part::escape : key_part::none;
        return;
    case key_part::csi:
        if (c >= 0x20 && c <= 0x3F) return;                              // parameters, intermediates
        if (c >= 0x40 && c <= 0x7E) return void(keys_part = key_part::none); // the final byte
        break; // not a sequence after all: the byte is a key of its own
    case key_part::ss3:
        if (c >= 0x30 && c <= 0x3F) return; // a parameter
        if (c >= 0x20 && c <= 0x7E) return void(keys_part = key_part::none);
        break;
    case key_part::none:
        break;
    }
    keys_part = c == 27 ? key_part::escape : key_part::none;
}

// Reads until nothing is queued; true at the Escape key: an ESC that
// nothing follows within escape_wait_ms.
bool read_keys()
{
    unsigned char keys[64];
    for (;;) {
        long n = read_queued(keys, sizeof keys);
        for (long i = 0; i < n; ++i) take_key_byte(keys[i]);
        if (n > 0) continue;
        if (keys_part != key_part::escape) return false;
        if (!input_within(escape_wait_ms)) {
            keys_part = key_part::none;
            return true;
        }
    }
}

} // namespace

void keys_start(key_alarm alarm)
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
    alarm_hook = alarm;
    own_group = getpgrp();
    keys_part = key_part::none;

    if (fd >= 0) {
        if (catch_signal(SIGIO, on_input) && fcntl(fd, F_SETOWN, getpid()) == 0 &&
            fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) == 0) {
            key_fd = fd;
            source = key_source::own;
        } else {
            close(fd);
            signal(SIGIO, SIG_IGN);
        }
    }
    if (source == key_source::none && !doc_on_stdin) {
        key_fd = STDIN_FILENO;
        if (start_watcher()) source = key_source::watched;
    }
    if (source == key_source::none) {
        key_fd = -1;
        alarm_hook = nullptr;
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
    if (source == key_source::none || !mode_taken.load() || !in_foreground()) return false;
    bool escape = read_keys();
    if (source == key_source::watched) keys_resume();
    return escape;
}

void keys_follow_foreground()
{
    if (source == key_source::none) return;
    if (in_foreground() != (mode_taken.load() != 0)) follow_foreground();
}

void keys_stop()
{
    if (source == key_source::none) return;
    end_stopper();
    sigset_t old;
    lock_mode(old);
    give_mode();
    unlock_mode(old);
    if (source == key_source::own) {
        fcntl(key_fd, F_SETFL, O_NONBLOCK);
        signal(SIGIO, SIG_IGN);
        close(key_fd);
    } else {
        stop_watcher();
    }
    key_fd = -1;
    source = key_source::none;
    alarm_hook = nullptr;
}

void die(int status)
{
    keys_stop();
    std::exit(status);
}
