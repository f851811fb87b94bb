// The lanes on POSIX systems (platform/lane_calls.h): how many may run,
// and their threads, threads of their own, started together on other
// processors than the listing's, with every signal left to the listing's
// thread; a word they wait on by looking on for no longer than a write
// takes, then on a condition variable.
#include "platform/lane_calls.h"
#include "platform/platform.h"
#include "platform/posix/document.h"
#include "platform/posix/io.h"

#include <cerrno>

#include <fcntl.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace {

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
    lanes_wait(*start->gate, 0, true);
    if (start->gate->load(rux::memory_order_acquire) == 1) start->lane(start->index, start->ctx);
    return nullptr;
}

// Waiting for a turn that is next: a lane looks at the word for as long
// as the last write of a lane took (the write under way is then about
// done), into a file at most 1 ms and into a pipe or a socket at most
// 20 us, then sleeps until woken. A thread that sleeps is late by the
// time it takes to wake (tens of microseconds on a virtual machine), and
// one that looks on holds a processor that another lane, the reader of a
// pipe or another program may be waiting for: looking on for a fixed
// 3 ms, as the lanes once did, cost a fifth of their processor time on
// an idle machine, and on a busy one made the lane whose turn it was
// wait for a processor. Into a pipe the reader sets the pace and the
// pipe holds what it has not read, so a lane that sleeps is not late
// (docs/performance.md, "The lanes' count and their waits").
constexpr long first_write_ns = 100'000; // until a write is timed
constexpr long file_look_ns = 1'000'000;
constexpr long pipe_look_ns = 20'000;
constexpr int looks_between_clocks = 64;
// Set by run_lanes before any lane runs.
long most_look_ns = file_look_ns;
// How long the last write took, in ns, up to file_look_ns.
rux::atomic<long> last_write_ns{first_write_ns};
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
    if (!doc_reads_at_places() || isatty(STDOUT_FILENO)) return 0;
    const int processors = free_processors();
    if (processors < 2) return 0;
    if (out_is_pipe() || processors < 4) return 2;
    return processors - 1;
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
    most_look_ns = out_is_pipe() ? pipe_look_ns : file_look_ns;
    last_write_ns.store(first_write_ns, rux::memory_order_relaxed);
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

namespace {

long long ns_since(const struct timespec& start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - start.tv_nsec);
}

// A lane's thread's count of its waits for a processor: the kernel's
// figure of the time it spent runnable but not running
// (/proc/thread-self/schedstat: "run_ns wait_ns slices"), and when it
// was last read.
struct processor_waits {
    int fd = -2; // -2: not yet opened; -1: the system does not tell
    long long waited_ns = 0;
    struct timespec at {};
    ~processor_waits()
    {
        if (fd >= 0) close(fd);
    }
};
thread_local processor_waits waits;
// How long this thread waited in lanes_wait() since lane_waited_past_a_write().
thread_local long long turn_waits_ns = 0;

// The thread's time waited for a processor so far, or -1.
long long waited_ns(int fd)
{
    char text[96];
    ssize_t n;
    do n = pread(fd, text, sizeof text - 1, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    const char* p = text;
    const char* const end = text + n;
    while (p != end && *p != ' ') ++p; // past the time it ran
    if (p == end) return -1;
    long long ns = 0;
    for (++p; p != end && *p >= '0' && *p <= '9'; ++p) ns = ns * 10 + (*p - '0');
    return ns;
}

} // namespace

bool lane_short_of_processors()
{
#ifdef __linux__
    processor_waits& w = waits;
    if (w.fd == -2) w.fd = open_file("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (w.fd < 0) return false;
    const long long waited = waited_ns(w.fd);
    if (waited < 0) return false;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const bool first = w.at.tv_sec == 0 && w.at.tv_nsec == 0;
    const long long waited_since = waited - w.waited_ns;
    const long long since = (now.tv_sec - w.at.tv_sec) * 1'000'000'000LL + (now.tv_nsec - w.at.tv_nsec);
    w.waited_ns = waited;
    w.at = now;
    // A wait of a few wake-ups' worth is no sign of a busy machine.
    constexpr long long least_ns = 50'000;
    return !first && waited_since > least_ns && waited_since * 4 > since;
#else
    return false;
#endif
}

bool lane_waited_past_a_write()
{
    const long long waited = turn_waits_ns;
    turn_waits_ns = 0;
    // Past 1.4 writes: lanes whose expansion takes about as long as a
    // write wait about a write now and then, and three of them still
    // list faster than two.
    const long write_ns = last_write_ns.load(rux::memory_order_relaxed);
    return waited > write_ns + write_ns / 5 * 2;
}

bool lanes_write(const unsigned char* data, std::size_t size)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const bool written = out_write(data, size);
    const long long took = ns_since(start);
    last_write_ns.store(took < file_look_ns ? static_cast<long>(took) : file_look_ns, rux::memory_order_relaxed);
    return written;
}

// No wake-up is lost: the sleeper looks at the word once more under the
// lock, and the waker changes the word before it takes the lock.
void lanes_wait(const rux::atomic<std::uint32_t>& word, std::uint32_t seen, bool soon)
{
    long look_ns = soon ? last_write_ns.load(rux::memory_order_relaxed) : 0;
    if (look_ns > most_look_ns) look_ns = most_look_ns;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        for (int i = 0; i < looks_between_clocks; ++i) {
            if (word.load(rux::memory_order_acquire) != seen) {
                turn_waits_ns += ns_since(start);
                return;
            }
            relax();
        }
        if (ns_since(start) >= look_ns) break;
    }
    pthread_mutex_lock(&lane_lock);
    while (word.load(rux::memory_order_acquire) == seen) pthread_cond_wait(&lane_turn, &lane_lock);
    pthread_mutex_unlock(&lane_lock);
    turn_waits_ns += ns_since(start);
}

void lanes_wake(const rux::atomic<std::uint32_t>&)
{
    pthread_mutex_lock(&lane_lock);
    pthread_cond_broadcast(&lane_turn);
    pthread_mutex_unlock(&lane_lock);
}

void lanes_write_failed(int code)
{
    if (code == EPIPE) raise(SIGPIPE);
}
