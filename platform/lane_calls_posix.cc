// The lanes' threads on POSIX systems (platform/lane_calls.h): threads of
// their own, started together on other processors than the listing's,
// with every signal left to the listing's thread; a word they wait on by
// looking on for no longer than a write takes, then on a condition
// variable.
#include "platform/lane_calls.h"
#include "platform/io_posix.h"
#include "platform/platform.h"

#include <cerrno>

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
    lanes_wait(*start->gate, 0);
    if (start->gate->load(rux::memory_order_acquire) == 1) start->lane(start->index, start->ctx);
    return nullptr;
}

// Waiting for a turn: a lane looks at the word while the write it waits
// for may still be going on (a write is soon done, and a thread that
// sleeps is late by the time it takes to wake: on a virtual machine a
// processor that has gone to sleep may take a millisecond), then sleeps
// until woken. It never looks on for longer than the last write of a
// lane took: a turn that comes later than that waits for something else
// (a lane that lost its processor, a pipe's reader), and a lane that
// looked on would hold a processor that the late one, or another
// program, is waiting for. Into a pipe or a socket not even that: the
// reader sets the pace there and the pipe holds what it has not read,
// so a lane that sleeps is not late, and one that looks on takes a
// processor that the reader, woken by the lane's write, is often given
// (docs/performance.md, "Lanes").
constexpr long first_write_ns = 50'000; // until a write is timed: 512 KiB at 10 GB/s
constexpr long most_look_ns = 1'000'000;
constexpr long pipe_look_ns = 20'000;
constexpr int looks_between_clocks = 64;
// Set by run_lanes before any lane runs.
long lane_look_most = most_look_ns;
// How long the last write took, in ns.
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

} // namespace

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
    lane_look_most = out_is_pipe() ? pipe_look_ns : most_look_ns;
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

long ns_since(const struct timespec& start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec);
}

} // namespace

bool lanes_write(const unsigned char* data, std::size_t size)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const bool written = out_write(data, size);
    last_write_ns.store(ns_since(start), rux::memory_order_relaxed);
    return written;
}

// No wake-up is lost: the sleeper looks at the word once more under the
// lock, and the waker changes the word before it takes the lock.
void lanes_wait(const rux::atomic<std::uint32_t>& word, std::uint32_t seen)
{
    long look_ns = last_write_ns.load(rux::memory_order_relaxed);
    if (look_ns > lane_look_most) look_ns = lane_look_most;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        for (int i = 0; i < looks_between_clocks; ++i) {
            if (word.load(rux::memory_order_acquire) != seen) return;
            relax();
        }
        if (ns_since(start) >= look_ns) break;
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

void lanes_write_failed(int code)
{
    if (code == EPIPE) raise(SIGPIPE);
}
