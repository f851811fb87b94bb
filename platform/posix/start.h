// What both programs' POSIX layers share about descriptors and signals
// (the start itself is program_start(), platform/start.h).
#pragma once

#include <csignal>

#include <sys/stat.h>

// The signals that the program may catch to tidy up (give the terminal
// back, remove a file of its own) before it ends by the same signal:
// every one whose default action ends the process, less SIGKILL, which
// cannot be caught, the program's own faults (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS), which belong to a debugger or a sanitizer,
// SIGIO, which the lister's keyboard uses, and SIGXFSZ, which both
// programs ignore.
const sigset_t& deadly_signals();

// Installs `handler` for `sig` (SA_RESTART, nothing else blocked) unless
// the signal is ignored: a signal the caller ignored stays ignored.
// True when the handler was installed.
bool catch_signal(int sig, void (*handler)(int));

// True when `st` is a regular file and standard output is that same file
// (device and inode): reading it while writing there would lose it.
bool is_standard_output(const struct stat& st);
