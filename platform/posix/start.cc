#include "platform/posix/start.h"
#include "platform/command_line.h"
#include "platform/posix/io.h"
#include "platform/start.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

void program_start(const char* name, broken_pipe pipe)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // Opened the other way round from its use: a read of standard
        // input, or a write of standard output or error, still fails as
        // on a closed descriptor (EBADF). The descriptors below fd are
        // open, so the open takes fd itself.
        int got = open_file("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (got != fd) {
            int e = got < 0 ? errno : EBADF;
            std::fprintf(stderr, "%s: /dev/null: %s\n", name, std::strerror(e));
            std::exit(1);
        }
    }
    signal(SIGXFSZ, SIG_IGN);
    if (pipe == broken_pipe::is_an_error) signal(SIGPIPE, SIG_IGN);
    deadly_signals(); // made now, before any handler or thread
}

// main's words are the program's words.
void program_words(int&, char**&) {}

namespace {

// Made on the first call, by the program's main thread, before any
// handler or thread of its own exists; no guard is needed (a guarded
// static would load the C++ library for it alone, a millisecond at
// every start).
sigset_t deadly_set;
bool deadly_made = false;

} // namespace

const sigset_t& deadly_signals()
{
    if (!deadly_made) {
        sigemptyset(&deadly_set);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                        SIGVTALRM, SIGPROF, SIGXCPU})
            sigaddset(&deadly_set, sig);
#ifdef SIGPWR
        sigaddset(&deadly_set, SIGPWR);
#endif
#ifdef SIGSTKFLT
        sigaddset(&deadly_set, SIGSTKFLT);
#endif
#ifdef SIGRTMIN
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&deadly_set, sig);
#endif
        deadly_made = true;
    }
    return deadly_set;
}

bool catch_signal(int sig, void (*handler)(int))
{
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return false;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(sig, &sa, nullptr) == 0;
}

bool is_standard_output(const struct stat& st)
{
    struct stat out;
    return S_ISREG(st.st_mode) && fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
           out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}
