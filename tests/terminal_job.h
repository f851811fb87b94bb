// What the terminal tests share (POSIX only): a job that a small
// job-control shell starts on a fresh pseudo-terminal (tty_job), a real
// interactive bash on one (bash_session), and what /proc says of a
// process. The program under test is RUXDOC_BIN, as the tests' build
// gives it.
//
// tty_job: the shell is the session leader of the pseudo-terminal; it
// starts ruxdoc as a job in its own process group, in the foreground or
// in the background, reports the job's stops and its end, and moves it to
// the foreground or the background when told, as a real shell does, or
// without a signal, as bash's `fg` of a running job does. The document is
// a FIFO that the test feeds (named by F=, or standard input with F=-),
// so that the test decides what ruxdoc has read when a key arrives. The
// job may run as an unprivileged user on a terminal that only root may
// open, which ruxdoc cannot open a second time.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include "tests/process.h"

// Waits until `done()` holds, looking every millisecond: false when it
// still does not after `limit`. The one way the terminal tests wait.
template <class Condition>
bool until(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What /proc says of the process `pid`, or of its thread `task`: its
// state (R running, S asleep, T stopped, Z ended and not reaped, ...) and
// its parent; state 0 once it is gone.
struct proc_status {
    char state = 0;
    pid_t parent = 0;
};
proc_status proc_state(pid_t pid, const std::string& task = "");
// True when the thread `task` of `pid` sleeps in one of the system calls
// `calls`.
bool asleep_in(pid_t pid, const std::string& task, std::initializer_list<long> calls);
// The keyboard's thread of ruxdoc `pid` ("ruxdoc keys"), or "" when it
// has none.
std::string keyboard_thread(pid_t pid);
// The bytes the thread `task` of `pid` has read so far (the keyboard's
// thread reads only the terminal).
long bytes_read(pid_t pid, const std::string& task);
// How many descriptors the keyboard's thread of `pid` polls, asleep in
// poll(), or -1: 1 in the wait for the rest of a key (the terminal
// alone), 2 once it reads no more keys (its pipe and its signals: after
// Escape, or in the background), 3 while it waits for keys.
int keyboard_polls(pid_t pid);
inline bool in_key_wait(pid_t pid)
{
    return keyboard_polls(pid) == 1;
}
// Types keys at `master` and waits until the keyboard's thread of `pid`
// has read them all and sleeps in poll() again: waiting for more keys,
// for the rest of a key, or (after Escape) for the listing to end.
void press_keys(int master, pid_t pid, const std::string& keys);
#ifdef SYS_poll
inline const std::initializer_list<long> poll_calls = {SYS_poll, SYS_ppoll};
#else
inline const std::initializer_list<long> poll_calls = {SYS_ppoll};
#endif

bool same_mode(const termios& a, const termios& b);

// Under an emulator the job's system calls and threads in /proc are the
// emulator's: the host's call numbers, and a thread of its own. A test
// that waits for ruxdoc to sleep in a read, or counts its threads, cannot
// run there.
#define SKIP_UNDER_EMULATOR()                                                                            \
    if (under_emulator())                                                                                \
    GTEST_SKIP() << "under an emulator, whose system calls and threads /proc shows in place of ruxdoc's"

enum class out_to { terminal, file, pipe };

struct job_options {
    bool foreground = true;
    out_to out = out_to::terminal;
    std::vector<std::string> args; // besides F=<the FIFO>
    bool fifo = true;               // document is the FIFO; else args name it
    std::vector<int> ignored;       // signals the job starts with ignored (nohup, trap '')
    bool stdin_doc = false;         // the FIFO is standard input, named by F=-
    bool as_nobody = false;         // the job runs as user 65534 on a terminal of mode 0600
    // The test stops and continues the job at any moment, to its end: a
    // sanitizer's leak check at the job's exit stops the job's threads by
    // ptrace, and a stop that lands then holds it for ever, so the check
    // is left out.
    bool stopped_at_random = false;
    std::vector<std::string> env; // NAME=VALUE, set for the job alone
    std::vector<int> blocked;     // signals the job starts with blocked
    bool err_file = false;        // standard error into a file (err_file()), else /dev/null
};

// Why the job cannot run as the unprivileged user 65534 here, or "": it
// needs root, and a build that user can reach.
std::string cannot_run_as_nobody();

class tty_job {
public:
    explicit tty_job(const job_options& options);

    ~tty_job();
    tty_job(const tty_job&) = delete;
    tty_job& operator=(const tty_job&) = delete;

    const termios& found_mode() const { return found_; }

    pid_t foreground_group() const { return tcgetpgrp(master_); }
    pid_t pid() const { return job_; }

    termios mode() const;

    // Waits until the terminal's mode is (or is not) the one found.
    bool mode_becomes(bool found, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    void feed(const std::string& bytes);
    void end_document();

    // Types at the keyboard.
    void type(const std::string& keys);

    // Types keys and waits until the keyboard's thread has read them
    // (press_keys). Only for keys that are input in non-canonical mode.
    void press(const std::string& keys) { press_keys(master_, job_, keys); }
    // Types keys and waits until the terminal holds them as input (the job
    // stopped, so that nothing reads them).
    void type_queued(const std::string& keys);

    // Waits until ruxdoc has taken everything fed to it and waits in a
    // read of the document for more: it has looked at the keyboard since
    // the last byte and has seen every key that was pressed before (and
    // the keyboard's thread waits for the next key).
    void wait_idle();

    // The job's threads besides the main one: the keyboard's, and the
    // lanes' while they list.
    std::vector<std::string> other_threads() const;

    // Every thread besides the main one sleeps in one of `calls`.
    bool watchers_in(std::initializer_list<long> calls) const;

    // Waits until the keyboard's thread is in the wait for the rest of a
    // key and stops the job there with SIGSTOP. False when it could not:
    // the thread left the wait first (or never began one).
    bool freeze_in_key_wait();
    void thaw() { kill(job_, SIGCONT); }

    // The job's state as /proc tells it: R, S, T (stopped), Z, ...; 0
    // once it is gone.
    char state() const;

    // Sets the terminal's mode, as another program on it would.
    void set_mode(const termios& t) { tcsetattr(slave_, TCSANOW, &t); }

    bool alive() const;

    void tell_shell(char command) { ASSERT_EQ(write(cmd_, &command, 1), 1); }

    // What the terminal shows so far.
    const std::string& screen() { return drain(master_, screen_); }
    // What ruxdoc wrote to the pipe so far, when its output is a pipe.
    const std::string& piped() { return drain(out_pipe_, piped_); }

    bool screen_shows(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5));

    // Takes the shell's reports of stops that have come so far: how many.
    int stops_seen();

    // The shell's next report other than of a stop.
    std::string event_past_stops();

    // The shell's next report: "stopped", "frozen" (by SIGSTOP), "exit N"
    // or "signal N". The screen is read meanwhile, so that ruxdoc never
    // waits for the terminal.
    std::string event(std::chrono::milliseconds limit = std::chrono::seconds(10));

    std::string out_file() const { return read_file(out_file_); }
    std::string err_file() const { return read_file(err_file_); }
    // The write calls the job made, once it has ended.
    long write_calls() const { return std::stol(read_file(writes_file_)); }

private:
    // Opens the FIFO for writing once ruxdoc has opened it for reading. A
    // job that ends first (it could not be started, or ruxdoc failed) is
    // never waited for: the shell's word of it, and the job's own of why,
    // end the test with what happened.
    void open_document();

    static int queued(int fd);

    // The job sleeps in read(), the only call of it that can wait.
    bool reading() const;

    static const std::string& drain(int fd, std::string& seen);

    struct job_files {
        std::string fifo, out, writes, err;
    };

    [[noreturn]] static void run_shell(int slave, const job_options& options,
                                       const std::vector<std::string>& words, const job_files& files,
                                       int out_pipe, int cmd, int events);

    temp_dir dir_;
    std::string fifo_, out_file_, writes_file_, err_file_, screen_, piped_;
    termios found_{};
    int master_ = -1, slave_ = -1, out_pipe_ = -1, cmd_ = -1, events_ = -1, doc_ = -1;
    pid_t shell_ = -1;
    pid_t job_ = -1;
    bool ended_ = false; // the shell said how the job ended
};

// // bash --norc --noprofile -i on a pseudo-terminal of its own, job control
// on; --noediting, so that bash reads its lines in the terminal's own mode
// (readline would set a mode of its own at each prompt) and the mode the
// test sees is the one ruxdoc leaves; or with line editing, where the test
// is about readline's mode. The test types at the keyboard and feeds the
// document through a FIFO.
class bash_session {
public:
    explicit bash_session(bool editing = false);

    ~bash_session();
    bash_session(const bash_session&) = delete;
    bash_session& operator=(const bash_session&) = delete;

    void type(const std::string& keys);
    // Types keys and waits until ruxdoc's keyboard thread has read them
    // (press_keys).
    void press(const std::string& keys) { press_keys(master_, job_, keys); }
    int queued_keys() const;

    // Types the command that lists the FIFO, and opens the FIFO once
    // ruxdoc has opened it (and `ready` holds): ruxdoc goes on from its
    // open then. The job's pid then.
    void start_ruxdoc(const std::string& after, const std::function<bool()>& ready = [] { return true; },
                      const std::string& before = "");

    void feed(const std::string& bytes);

    // What the terminal shows from `from` on, as it comes.
    bool shows(const std::string& text, std::size_t from = 0);
    const std::string& screen() const { return screen_; }

    termios mode() const;
    bool mode_taken() const { return !same_mode(mode(), found_); }
    bool mode_becomes(bool taken);
    bool in_foreground() const { return tcgetpgrp(master_) == job_; }
    pid_t job() const { return job_; }
    // ruxdoc waits in a read of the document, everything fed taken.
    bool idle() const;
    bool stopped() const;

    const std::string& dir() const { return dir_.path(); }

private:
    static pid_t child_of(pid_t parent);

    temp_dir dir_;
    std::string fifo_, screen_;
    termios found_{};
    int master_ = -1, slave_ = -1, doc_ = -1;
    pid_t bash_ = -1, job_ = -1;
};
