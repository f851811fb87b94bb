// The keyboard and the terminal's modes, on a real pseudo-terminal.
//
// Each test starts a small job-control shell as the session leader of a
// new pseudo-terminal; the shell starts ruxdoc as a job in its own
// process group, in the foreground or in the background, reports the
// job's stops and its end, and moves it to the foreground or the
// background when told, as a real shell does, or without a signal, as
// bash's `fg` of a running job does. The document is a FIFO that the
// test feeds (named by F=, or standard input with F=-), so that the test
// decides what ruxdoc has read when a key arrives. The job may run as an
// unprivileged user on a terminal that only root may open, so that ruxdoc
// cannot open it a second time and watches standard input from a thread.
// Other tests run a real interactive bash on the pseudo-terminal.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/process.h"

namespace {

using namespace std::chrono_literals;

enum class out_to { terminal, file, pipe };

struct job_options {
    bool foreground = true;
    out_to out = out_to::terminal;
    std::vector<std::string> args; // besides F=<the FIFO>
    bool fifo = true;               // document is the FIFO; else args name it
    std::vector<int> ignored;       // signals the job starts with ignored (nohup, trap '')
    bool stdin_doc = false;         // the FIFO is standard input, named by F=-
    bool as_nobody = false;         // the job runs as user 65534 on a terminal of mode 0600
};

// Why the job cannot run as the unprivileged user 65534 here, or "": it
// needs root, and a build that user can reach.
std::string cannot_run_as_nobody()
{
    if (geteuid() != 0) return "needs root, to run ruxdoc as another user";
    static const std::string reason = cannot_start_as(65534, RUXDOC_BIN);
    return reason;
}

// A file of /proc, or nothing once the process is gone.
std::string proc_file(const std::string& path)
{
    try {
        return read_file(path);
    } catch (const std::exception&) {
        return "";
    }
}

bool asleep_in(pid_t task_dir_pid, const std::string& task, std::initializer_list<long> calls)
{
    if (under_emulator()) throw std::logic_error("a job's system calls cannot be seen under an emulator: begin the test with SKIP_UNDER_EMULATOR()");
    std::string base = "/proc/" + std::to_string(task_dir_pid) + "/task/" + task;
    std::string call = proc_file(base + "/syscall");
    std::string state = proc_file(base + "/stat");
    std::size_t paren = state.rfind(')');
    if (paren == std::string::npos || state.compare(paren + 2, 1, "S") != 0) return false;
    for (long c : calls)
        if (call.rfind(std::to_string(c) + " ", 0) == 0) return true;
    return false;
}

#ifdef SYS_poll
const std::initializer_list<long> poll_calls = {SYS_poll, SYS_ppoll};
#else
const std::initializer_list<long> poll_calls = {SYS_ppoll};
#endif

template <class Condition>
bool until_true(Condition done, std::chrono::milliseconds limit = 10s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool same_mode(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Under an emulator the job's system calls and threads in /proc are the
// emulator's: the host's call numbers, and a thread of its own. A test
// that waits for ruxdoc to sleep in a read, or counts its threads, cannot
// run there.
#define SKIP_UNDER_EMULATOR()                                                                            \
    if (under_emulator())                                                                                \
    GTEST_SKIP() << "under an emulator, whose system calls and threads /proc shows in place of ruxdoc's"

class tty_job {
public:
    explicit tty_job(const job_options& options)
    {
        signal(SIGPIPE, SIG_IGN); // a job that ended early fails the test, not the test program
        fifo_ = dir_.path() + "/doc";
        if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        out_file_ = dir_.path() + "/out";
        writes_file_ = dir_.path() + "/writes";
        if (options.as_nobody) {
            chmod(dir_.path().c_str(), 0755);
            chmod(fifo_.c_str(), 0666);
        }

        int slave;
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        fcntl(slave, F_SETFD, FD_CLOEXEC); // the job gets it as 0 and 1 only
        // A terminal as a login leaves it: canonical input with echo.
        tcgetattr(slave, &found_);
        found_.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        tcsetattr(slave, TCSANOW, &found_);
        tcgetattr(slave, &found_);
        if (options.as_nobody && fchmod(slave, 0600) != 0) throw std::runtime_error("fchmod");
        slave_ = dup(slave);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        fcntl(master_, F_SETFD, FD_CLOEXEC);

        int out_pipe[2], cmd_pipe[2], event_pipe[2];
        if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(cmd_pipe, O_CLOEXEC) != 0 || pipe2(event_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

        std::vector<std::string> args;
        if (options.fifo) args.push_back(options.stdin_doc ? "F=-" : "F=" + fifo_);
        for (const std::string& a : options.args) args.push_back(a);
        const std::vector<std::string> words = start_words(RUXDOC_BIN, args);

        shell_ = fork();
        if (shell_ == 0) {
            close(out_pipe[0]);
            close(cmd_pipe[1]);
            close(event_pipe[0]);
            run_shell(slave, options, words, {fifo_, out_file_, writes_file_}, out_pipe[1], cmd_pipe[0],
                      event_pipe[1]);
        }
        close(slave);
        close(out_pipe[1]);
        close(cmd_pipe[0]);
        close(event_pipe[1]);
        out_pipe_ = out_pipe[0];
        cmd_ = cmd_pipe[1];
        events_ = event_pipe[0];
        fcntl(out_pipe_, F_SETFL, O_NONBLOCK);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        std::string first = event();
        if (first.rfind("pid ", 0) != 0) throw std::runtime_error("the shell said " + first);
        job_ = std::stoi(first.substr(4));
        if (options.fifo) open_document();
    }

    ~tty_job()
    {
        if (doc_ >= 0) close(doc_);
        if (!ended_) kill(job_, SIGKILL); // not reaped yet: still the job's pid
        kill(shell_, SIGKILL);
        waitpid(shell_, nullptr, 0);
        for (int fd : {master_, slave_, out_pipe_, cmd_, events_})
            if (fd >= 0) close(fd);
    }

    const termios& found_mode() const { return found_; }

    pid_t foreground_group() const { return tcgetpgrp(master_); }
    pid_t pid() const { return job_; }

    termios mode() const
    {
        termios t;
        tcgetattr(slave_, &t);
        return t;
    }

    // Waits until the terminal's mode is (or is not) the one found.
    bool mode_becomes(bool found, std::chrono::milliseconds limit = 5s) const
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (same_mode(mode(), found_) == found) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    void feed(const std::string& bytes)
    {
        ASSERT_EQ(write(doc_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    void end_document()
    {
        close(doc_);
        doc_ = -1;
    }

    // Types at the keyboard.
    void type(const std::string& keys)
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Types keys and waits until the terminal holds them as input: from
    // then on ruxdoc has been told (SIGIO) that they are there. Only for
    // keys that are input in non-canonical mode.
    // With the keyboard watched by a thread: until the thread has raised
    // the flag (it then waits in read() until the keys are read).
    void press(const std::string& keys)
    {
        type_queued(keys);
        EXPECT_TRUE(until([&] { return watchers_in({SYS_read}); })) << "the keyboard's thread did not wake";
    }
    void type_queued(const std::string& keys)
    {
        type(keys);
        EXPECT_TRUE(until([&] { return queued(slave_) >= static_cast<int>(keys.size()); }))
            << "the keys did not arrive";
    }

    // Waits until ruxdoc has taken everything fed to it and waits in a
    // read of the document for more: it has looked at the keyboard since
    // the last byte and has seen every key that was pressed before (and a
    // thread watching the keyboard waits for the next key).
    void wait_idle()
    {
        EXPECT_TRUE(until([&] { return queued(doc_) == 0 && reading() && watchers_in(poll_calls); }))
            << "ruxdoc did not come to wait";
    }

    // The job's threads besides the main one and the one that watches for
    // stops ("ruxdoc stops"): the keyboard's watcher.
    std::vector<std::string> other_threads() const
    {
        if (under_emulator()) throw std::logic_error("a job's threads cannot be counted under an emulator: begin the test with SKIP_UNDER_EMULATOR()");
        std::vector<std::string> tasks;
        std::string dir = "/proc/" + std::to_string(job_) + "/task";
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == ".." || name == std::to_string(job_)) continue;
                if (proc_file(dir + "/" + name + "/comm") == "ruxdoc stops\n") continue;
                tasks.push_back(name);
            }
            closedir(d);
        }
        return tasks;
    }

    // Every thread besides the main one sleeps in one of `calls`.
    bool watchers_in(std::initializer_list<long> calls) const
    {
        for (const std::string& t : other_threads())
            if (!asleep_in(job_, t, calls)) return false;
        return true;
    }

    // The main thread sleeps in poll(): the wait for the rest of a key.
    bool main_in_poll() const { return asleep_in(job_, std::to_string(job_), poll_calls); }

    // Waits until the main thread is in the wait for the rest of a key
    // and stops the job there with SIGSTOP. False when it could not: the
    // job left the wait first (or never began one).
    bool freeze_in_key_wait()
    {
        if (!until([&] { return main_in_poll() || !alive(); }, 5s) || !alive()) return false;
        kill(job_, SIGSTOP);
        if (event() != "frozen") return false;
        std::string call = proc_file("/proc/" + std::to_string(job_) + "/syscall");
        for (long c : poll_calls)
            if (call.rfind(std::to_string(c) + " ", 0) == 0) return true;
        return false;
    }
    void thaw() { kill(job_, SIGCONT); }

    // The job's state as /proc tells it: R, S, T (stopped), Z, ...; 0
    // once it is gone.
    char state() const
    {
        std::string stat = proc_file("/proc/" + std::to_string(job_) + "/stat");
        std::size_t paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '\0';
    }

    // Sets the terminal's mode, as another program on it would.
    void set_mode(const termios& t) { tcsetattr(slave_, TCSANOW, &t); }

    bool alive() const
    {
        std::string state = proc_file("/proc/" + std::to_string(job_) + "/stat");
        std::size_t paren = state.rfind(')');
        return paren != std::string::npos && state.compare(paren + 2, 1, "Z") != 0;
    }

    void tell_shell(char command) { ASSERT_EQ(write(cmd_, &command, 1), 1); }

    // What the terminal shows so far.
    const std::string& screen() { return drain(master_, screen_); }
    // What ruxdoc wrote to the pipe so far, when its output is a pipe.
    const std::string& piped() { return drain(out_pipe_, piped_); }

    bool screen_shows(const std::string& text, std::chrono::milliseconds limit = 5s)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Takes the shell's reports of stops that have come so far: how many.
    int stops_seen()
    {
        for (int n = 0;; ++n) {
            struct pollfd p = {events_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return n;
            std::string line = event();
            if (line != "stopped" && line != "frozen") throw std::runtime_error("the shell said " + line);
        }
    }

    // The shell's next report other than of a stop.
    std::string event_past_stops()
    {
        for (;;) {
            std::string line = event();
            if (line != "stopped" && line != "frozen") return line;
        }
    }

    // The shell's next report: "stopped", "frozen" (by SIGSTOP), "exit N"
    // or "signal N". The screen is read meanwhile, so that ruxdoc never
    // waits for the terminal.
    std::string event(std::chrono::milliseconds limit = 10s)
    {
        struct pollfd p = {events_, POLLIN, 0};
        std::string line;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            screen();
            if (poll(&p, 1, 10) <= 0) continue;
            char c;
            if (read(events_, &c, 1) != 1) break;
            if (c == '\n') {
                if (line.rfind("exit ", 0) == 0 || line.rfind("signal ", 0) == 0) ended_ = true;
                return line;
            }
            line += c;
        }
        return "timeout:" + line;
    }

    std::string out_file() const { return read_file(out_file_); }
    // The write calls the job made, once it has ended.
    long write_calls() const { return std::stol(read_file(writes_file_)); }

private:
    // Opens the FIFO for writing once ruxdoc has opened it for reading. A
    // job that ends first (it could not be started, or ruxdoc failed) is
    // never waited for: the shell's word of it, and the job's own of why,
    // end the test with what happened.
    void open_document()
    {
        auto end = std::chrono::steady_clock::now() + 20s;
        while ((doc_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            if (errno != ENXIO) throw std::runtime_error("cannot open the document's FIFO: " + std::string(std::strerror(errno)));
            struct pollfd p = {events_, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                std::string said = event();
                if (said.rfind("start ", 0) == 0) said += "; then " + event();
                throw std::runtime_error("the job ended before ruxdoc opened its document: " + said +
                                         (screen().empty() ? "" : "; the terminal shows: " + screen()));
            }
            if (std::chrono::steady_clock::now() > end)
                throw std::runtime_error("ruxdoc did not open its document within 20 s");
        }
        fcntl(doc_, F_SETFL, 0); // writes wait, as the test means them to
    }

    template <class Condition>
    static bool until(Condition done, std::chrono::milliseconds limit = 10s)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    static int queued(int fd)
    {
        int n = 0;
        return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
    }

    // The job sleeps in read(), the only call of it that can wait.
    bool reading() const
    {
        if (under_emulator()) throw std::logic_error("a job's system calls cannot be seen under an emulator: begin the test with SKIP_UNDER_EMULATOR()");
        std::string call = proc_file("/proc/" + std::to_string(job_) + "/syscall");
        std::string state = proc_file("/proc/" + std::to_string(job_) + "/stat");
        std::size_t paren = state.rfind(')');
        return call.rfind(std::to_string(SYS_read) + " ", 0) == 0 && paren != std::string::npos &&
               state.compare(paren + 2, 1, "S") == 0;
    }

    static const std::string& drain(int fd, std::string& seen)
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) seen.append(buf, static_cast<std::size_t>(n));
        return seen;
    }

    struct job_files {
        std::string fifo, out, writes;
    };

    [[noreturn]] static void run_shell(int slave, const job_options& options,
                                       const std::vector<std::string>& words, const job_files& files,
                                       int out_pipe, int cmd, int events)
    {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        signal(SIGTTOU, SIG_IGN);
        signal(SIGTTIN, SIG_IGN);
        signal(SIGTSTP, SIG_IGN);
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            if (options.foreground) tcsetpgrp(slave, getpid());
            for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
            for (int sig : options.ignored) signal(sig, SIG_IGN);
            if (options.stdin_doc) {
                int fd = open(files.fifo.c_str(), O_RDONLY); // meets the test's open for writing
                dup2(fd, 0);
                close(fd);
            } else {
                dup2(slave, 0);
            }
            switch (options.out) {
            case out_to::terminal:
                dup2(slave, 1);
                break;
            case out_to::file: {
                int fd = open(files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, 1);
                close(fd);
                break;
            }
            case out_to::pipe:
                dup2(out_pipe, 1);
                break;
            }
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(null);
            close(slave);
            // What keeps the job from starting is said on the events pipe.
            auto cannot = [events](const char* what, int code) {
                std::string line = std::string("start ") + what + ": " + std::strerror(errno) + "\n";
                if (write(events, line.data(), line.size()) < 0) _exit(code);
                _exit(code);
            };
            if (options.as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                cannot("as user 65534", 126);
            std::vector<char*> argv;
            for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            cannot(options.as_nobody ? ("of " + words[0] + " as user 65534").c_str() : ("of " + words[0]).c_str(), 127);
        }
        setpgid(job, job);
        if (options.foreground) tcsetpgrp(slave, job);
        auto say = [events](const std::string& s) {
            std::string line = s + "\n";
            if (write(events, line.data(), line.size()) < 0) _exit(1);
        };
        say("pid " + std::to_string(job));
        for (;;) {
            // Ended and not yet reaped: its counts are still there.
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(job), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == job) {
                std::string io = proc_file("/proc/" + std::to_string(job) + "/io");
                std::size_t at = io.find("syscw: ");
                std::string count = at == std::string::npos ? "-1" : io.substr(at + 7, io.find('\n', at) - at - 7);
                int fd = open(files.writes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || write(fd, count.data(), count.size()) < 0) _exit(1);
                close(fd);
            }
            int status;
            pid_t got = waitpid(job, &status, WNOHANG | WUNTRACED);
            if (got == job) {
                if (WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP) {
                    say("frozen"); // by the test, which continues it
                } else if (WIFSTOPPED(status)) {
                    tcsetpgrp(slave, getpgrp()); // the shell takes the terminal back
                    say("stopped");
                } else if (WIFEXITED(status)) {
                    say("exit " + std::to_string(WEXITSTATUS(status)));
                    _exit(0);
                } else if (WIFSIGNALED(status)) {
                    say("signal " + std::to_string(WTERMSIG(status)));
                    _exit(0);
                }
            }
            struct pollfd p = {cmd, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                char c;
                if (read(cmd, &c, 1) != 1) _exit(0);
                switch (c) {
                case 'f': // fg of a stopped job: the terminal, then SIGCONT
                    tcsetpgrp(slave, job);
                    kill(-job, SIGCONT);
                    break;
                case 'b': // bg
                    kill(-job, SIGCONT);
                    break;
                case 'F': // the terminal, without a signal (bash's fg of a running job)
                    tcsetpgrp(slave, job);
                    break;
                case 'B': // the terminal taken back, without a signal
                    tcsetpgrp(slave, getpgrp());
                    break;
                }
            }
        }
    }

    temp_dir dir_;
    std::string fifo_, out_file_, writes_file_, screen_, piped_;
    termios found_{};
    int master_ = -1, slave_ = -1, out_pipe_ = -1, cmd_ = -1, events_ = -1, doc_ = -1;
    pid_t shell_ = -1;
    pid_t job_ = -1;
    bool ended_ = false; // the shell said how the job ended
};

TEST(RuxdocTerminal, EscapeStopsBeforeTheNextByte)
{
    SKIP_UNDER_EMULATOR();
    for (out_to out : {out_to::terminal, out_to::file}) {
        tty_job job({.out = out});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        job.wait_idle();
        termios t = job.mode();
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_NE(t.c_lflag & ISIG, 0u);
        EXPECT_EQ(t.c_oflag, job.found_mode().c_oflag);
        job.press("\x1b");
        job.feed("BC"); // one read: B is listed, then the key is seen
        EXPECT_EQ(job.event(), "exit 0");
        // Onto the terminal the cut line is ended (the terminal shows
        // LF as CR LF); into a file the bytes are the document's.
        EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), out == out_to::terminal ? "AB\r\n" : "AB");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
}

std::string times(int n, const std::string& keys)
{
    std::string all;
    for (int i = 0; i < n; ++i) all += keys;
    return all;
}

// Keys at the keyboard, as xterm sends them. ESC alone is the Escape key;
// ESC and more bytes is one key (Alt with a key, a cursor or function
// key), never Escape, however many keys are queued across the 64 bytes
// ruxdoc reads at a time, and also when the terminal sends the rest a
// moment later.
struct key_case {
    const char* name;
    std::string keys;  // typed at once
    std::string later; // typed while ruxdoc waits for the rest of a key
    bool escape;       // the listing stops
};
const key_case key_cases[] = {
    {"Escape", "\x1b", "", true},
    {"Escape twice", "\x1b\x1b", "", true},
    {"Alt+x", "\x1bx", "", false},
    {"Alt+Return", "\x1b\r", "", false},
    {"Up (CSI)", "\x1b[A", "", false},
    {"Ctrl+Up (CSI with parameters)", "\x1b[1;5A", "", false},
    {"F5 (CSI with a parameter)", "\x1b[15~", "", false},
    {"F1 (SS3)", "\x1bOP", "", false},
    {"a letter", "x", "", false},
    {"Return", "\r", "", false},
    {"the space bar", " ", "", false},
    {"22 Up arrows: the 64-byte read cuts the 22nd", times(22, "\x1b[A"), "", false},
    {"22 F1 keys: the read cuts the 22nd", times(22, "\x1bOP"), "", false},
    {"40 Up arrows", times(40, "\x1b[A"), "", false},
    {"Escape after other keys", "x\x1b[A\x1bx\x1b", "", true},
    {"Escape after 22 Up arrows, in the second read", times(22, "\x1b[A") + "\x1b", "", true},
    {"Up split in time: ESC, then [A", "\x1b", "[A", false},
    {"Alt+x split in time", "\x1b", "x", false},
};

// Runs one case: the keys are pressed while ruxdoc waits for more of the
// document. Onto the terminal every byte goes the general way, into a
// file the bytes between the keys take the listing's fast path, which a
// key stops and which must then go on exactly. A key split in time: the
// job is stopped inside its wait for the rest of the key, the rest is
// typed, and the job goes on; should the wait end before the job could
// be stopped (a machine under load), the case is run again.
void run_key_case(const key_case& k, out_to out, bool as_nobody)
{
    SCOPED_TRACE(std::string(k.name) + (out == out_to::terminal ? ", onto the terminal" : ", into a file") +
                 (as_nobody ? ", watched by a thread" : ""));
    for (int attempt = 0; attempt < 20; ++attempt) {
        tty_job job({.out = out, .args = {"M=1"}, .as_nobody = as_nobody});
        job.feed("A");
        ASSERT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        job.wait_idle();
        ASSERT_EQ(job.other_threads().size(), as_nobody ? 1u : 0u) << "the keyboard is not watched as meant";
        std::string listed = " A";
        job.press(k.keys);
        if (!k.later.empty()) {
            job.feed("B"); // taken; then the keys are read and the wait begins
            listed += "B";
            if (!job.freeze_in_key_wait()) continue; // the wait was missed: again
            job.type_queued(k.later); // the job and its threads stand still
            job.thaw();
        }
        if (k.escape) {
            job.feed("BC"); // one read: B is listed, then the key is seen
            listed += out == out_to::terminal ? "B\r\n" : "B"; // the cut line ended on the terminal
        } else {
            job.feed("-the \xF9");
            job.wait_idle();
            job.feed("Z");
            job.end_document();
            listed += "-the thZ";
        }
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), listed);
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
        return;
    }
    ADD_FAILURE() << "ruxdoc never waited for the rest of the key";
}

TEST(RuxdocTerminal, Keys)
{
    SKIP_UNDER_EMULATOR();
    for (const key_case& k : key_cases)
        for (out_to out : {out_to::terminal, out_to::file}) run_key_case(k, out, false);
}

// The terminal cannot be opened a second time: a thread watches standard
// input and raises the flag, and every key means what it means above.
TEST(RuxdocTerminal, KeysWatchedByAThread)
{
    SKIP_UNDER_EMULATOR();
    if (const std::string why = cannot_run_as_nobody(); !why.empty()) GTEST_SKIP() << why;
    for (const key_case& k : key_cases)
        for (out_to out : {out_to::terminal, out_to::file}) run_key_case(k, out, true);
}

// All keys of the table that are not Escape and come at once, one after
// another in one listing (a thread that watches the keyboard must wait
// again after each).
TEST(RuxdocTerminal, OtherKeysChangeNothing)
{
    SKIP_UNDER_EMULATOR();
    const std::string no_thread = cannot_run_as_nobody();
    for (bool as_nobody : {false, true})
    for (out_to out : {out_to::terminal, out_to::file}) {
        if (as_nobody && !no_thread.empty()) continue;
        SCOPED_TRACE(std::string(out == out_to::terminal ? "onto the terminal" : "into a file") +
                     (as_nobody ? ", watched by a thread" : ""));
        tty_job job({.out = out, .args = {"M=1"}, .as_nobody = as_nobody});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        std::string listed = " A";
        for (const key_case& k : key_cases) {
            if (k.escape || !k.later.empty()) continue;
            job.wait_idle();
            job.press(k.keys);
            job.feed("-the \xF9");
            listed += "-the th";
        }
        job.end_document();
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), listed);
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
    if (!no_thread.empty()) GTEST_SKIP() << "the keyboard watched by a thread: " << no_thread;
}

TEST(RuxdocTerminal, ModeComesBackAfterEveryEnding)
{
    struct {
        const char* name;
        std::string last_bytes;
        bool close;
        const char* event;
    } const endings[] = {
        {"end of file", "x", true, "exit 0"},
        {"end marker", std::string("x\0y", 3), false, "exit 0"},
    };
    for (const auto& e : endings) {
        tty_job job({});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false)) << e.name;
        job.feed(e.last_bytes);
        if (e.close) job.end_document();
        EXPECT_EQ(job.event(), e.event) << e.name;
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << e.name;
    }
    // A read error.
    tty_job job({.args = {"F=/proc/self/mem"}, .fifo = false});
    EXPECT_EQ(job.event(), "exit 1");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
}

TEST(RuxdocTerminal, DeadlySignalsRestoreTheModeAndKill)
{
    struct {
        const char* key; // typed at the keyboard, or empty: sent with kill
        int sig;
    } const cases[] = {{"\x03", SIGINT},  {"\x1c", SIGQUIT}, {"", SIGTERM},   {"", SIGHUP},
                       {"", SIGPIPE},    {"", SIGALRM},    {"", SIGUSR1},   {"", SIGUSR2},
                       {"", SIGVTALRM},  {"", SIGPROF},    {"", SIGXCPU},   {"", SIGABRT},
#ifdef SIGPWR
                       {"", SIGPWR},
#endif
                       {"", SIGRTMIN},   {"", SIGRTMAX}};
    for (const auto& c : cases) {
        if (c.sig == SIGRTMAX && under_emulator()) continue; // below
        tty_job job({});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false)) << c.sig;
        if (*c.key != '\0') {
            job.type(c.key);
        } else {
            kill(-job.foreground_group(), c.sig);
        }
        EXPECT_EQ(job.event(), "signal " + std::to_string(c.sig));
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << c.sig;
    }
    if (under_emulator()) GTEST_SKIP() << "SIGRTMAX: qemu-user keeps the highest real-time signal for itself";
}

// A signal ignored when ruxdoc started (nohup, trap '' INT, a background
// job's INT and QUIT, a stop the caller does not want) stays ignored: the
// listing goes on to its end.
TEST(RuxdocTerminal, IgnoredSignalsStayIgnored)
{
    for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGTSTP, SIGUSR1}) {
        tty_job job({.ignored = {sig}});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false)) << sig;
        kill(-job.foreground_group(), sig);
        job.feed("B");
        job.end_document();
        EXPECT_EQ(job.event(), "exit 0") << sig;
        EXPECT_EQ(job.screen(), "AB") << sig;
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << sig;
    }
}

// Ctrl-Z gives the terminal back and stops; `bg` lists on without taking
// the terminal; `fg` takes it again and the keyboard works.
TEST(RuxdocTerminal, StopBackgroundForeground)
{
    SKIP_UNDER_EMULATOR();
    tty_job job({});
    job.feed("A");
    EXPECT_TRUE(job.screen_shows("A"));
    EXPECT_TRUE(job.mode_becomes(false));
    job.type("\x1a");
    EXPECT_EQ(job.event(), "stopped");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));

    job.tell_shell('b');
    job.feed("B");
    EXPECT_TRUE(job.screen_shows("AB"));
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));

    job.tell_shell('f');
    EXPECT_TRUE(job.mode_becomes(false));
    job.wait_idle();
    job.press("\x1b");
    job.feed("CD");
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_EQ(job.screen(), "ABC\r\n");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
}

// A job started in the background never touches the terminal, and is
// never stopped for it.
TEST(RuxdocTerminal, BackgroundJobLeavesTheTerminalAlone)
{
    tty_job job({.foreground = false});
    job.feed("A");
    EXPECT_TRUE(job.screen_shows("A"));
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    job.feed("B");
    job.end_document();
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_EQ(job.screen(), "AB");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
}

// With standard output a pipe, the keyboard belongs to what reads it:
// the terminal keeps its mode, and echoes the key that ruxdoc ignores.
TEST(RuxdocTerminal, PipedOutputLeavesTheKeyboard)
{
    SKIP_UNDER_EMULATOR();
    tty_job job({.out = out_to::pipe});
    job.feed("A");
    job.wait_idle();
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    job.type("\x1b");
    EXPECT_TRUE(job.screen_shows("^["));
    job.feed("B");
    job.end_document();
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_EQ(job.piped(), "AB");
}

// bash's `fg` of a job that runs in the background gives it the terminal
// and sends no signal: ruxdoc takes the terminal at the next block of the
// document, and the keyboard works. Also when a thread watches it.
TEST(RuxdocTerminal, ForegroundWithoutASignalTakesTheTerminal)
{
    SKIP_UNDER_EMULATOR();
    const std::string no_thread = cannot_run_as_nobody();
    for (bool as_nobody : {false, true}) {
        if (as_nobody && !no_thread.empty()) continue;
        SCOPED_TRACE(as_nobody ? "watched by a thread" : "SIGIO");
        tty_job job({.foreground = false, .as_nobody = as_nobody});
        job.feed("A");
        EXPECT_TRUE(job.screen_shows("A"));
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
        job.tell_shell('F');
        EXPECT_TRUE(until_true([&] { return job.foreground_group() == job.pid(); }));
        job.feed("B");
        EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        job.wait_idle();
        job.press("\x1b");
        job.feed("CD");
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(job.screen(), "ABC\r\n");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
    if (!no_thread.empty()) GTEST_SKIP() << "the keyboard watched by a thread: " << no_thread;
}

// Moved to the background without a signal, ruxdoc gives the terminal
// back at the next block, and takes it again when it is given back.
TEST(RuxdocTerminal, BackgroundWithoutASignalGivesTheTerminalBack)
{
    SKIP_UNDER_EMULATOR();
    tty_job job({});
    job.feed("A");
    EXPECT_TRUE(job.mode_becomes(false));
    job.tell_shell('B');
    EXPECT_TRUE(until_true([&] { return job.foreground_group() != job.pid(); }));
    job.feed("B");
    EXPECT_TRUE(job.mode_becomes(true)) << "the mode is not given back";
    EXPECT_TRUE(job.screen_shows("AB"));
    job.tell_shell('F');
    EXPECT_TRUE(until_true([&] { return job.foreground_group() == job.pid(); }));
    job.feed("C");
    EXPECT_TRUE(job.mode_becomes(false));
    job.wait_idle();
    job.press("\x1b");
    job.feed("DE");
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_EQ(job.screen(), "ABCD\r\n");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
}

// F=-: the document is standard input, and the keyboard the controlling
// terminal, with the same rules: in the foreground the mode is taken and
// Escape stops; in the background the terminal is left alone.
TEST(RuxdocTerminal, DocumentOnStandardInputKeyboardOnTheTerminal)
{
    SKIP_UNDER_EMULATOR();
    for (bool foreground : {true, false}) {
        SCOPED_TRACE(foreground ? "in the foreground" : "in the background");
        tty_job job({.foreground = foreground, .stdin_doc = true});
        job.feed("A");
        if (foreground) {
            EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
            job.wait_idle();
            job.press("\x1b");
            job.feed("BC");
        } else {
            EXPECT_TRUE(job.screen_shows("A"));
            EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
            job.feed("B");
            job.end_document();
        }
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(job.screen(), foreground ? "AB\r\n" : "AB"); // Escape ends the cut line
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
}

// A large regular document into a file goes through the lanes, the
// keyboard live: a key while they list stops both where either saw it,
// and the listing goes on or ends as the key says. Another key changes
// nothing; Escape ends it with the text up to some place, well before its
// end: the 100 MB take a tenth of a second or more, the key comes within
// milliseconds of the terminal's mode being taken.
TEST(RuxdocTerminal, KeysWhileTheLanesList)
{
    temp_dir dir;
    std::string chunk, chunk_text;
    for (int i = 0; chunk.size() < 1'000'000; ++i) {
        chunk += std::to_string(i) + "\xF9\x09\x0A";
        chunk_text += std::to_string(i) + "th the \n";
    }
    std::string doc, text;
    for (int i = 0; i < 60; ++i) {
        doc += chunk;
        text += chunk_text;
    }
    const std::string path = dir.write("big.d0c", doc);
    for (const char* key : {"x", "\x1b[A", "\x1b"}) {
        const bool escape = std::string(key) == "\x1b";
        SCOPED_TRACE(escape ? "Escape" : key);
        tty_job job({.out = out_to::file, .args = {"F=" + path}, .fifo = false});
        ASSERT_TRUE(job.mode_becomes(false, 5s)) << "the mode is not taken";
        job.type(key);
        EXPECT_EQ(job.event(), "exit 0");
        const std::string out = job.out_file();
        if (escape) {
            EXPECT_LT(out.size(), text.size()) << "Escape did not stop the listing";
            EXPECT_TRUE(text.compare(0, out.size(), out) == 0) << "not the text up to some place";
        } else {
            EXPECT_EQ(out.size(), text.size());
            EXPECT_TRUE(out == text);
        }
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
}

// Ctrl-Z while the lanes list (both threads stop, the terminal is given
// back), then `bg`: the rest is listed in the background, the terminal
// left as found, the output whole.
TEST(RuxdocTerminal, StoppedWhileTheLanesListThenBackground)
{
    temp_dir dir;
    std::string chunk, chunk_text;
    for (int i = 0; chunk.size() < 1'000'000; ++i) {
        chunk += std::to_string(i) + "\xF9\x09\x0A";
        chunk_text += std::to_string(i) + "th the \n";
    }
    std::string doc, text;
    for (int i = 0; i < 60; ++i) {
        doc += chunk;
        text += chunk_text;
    }
    const std::string path = dir.write("big.d0c", doc);
    tty_job job({.out = out_to::file, .args = {"F=" + path}, .fifo = false});
    ASSERT_TRUE(job.mode_becomes(false, 5s)) << "the mode is not taken";
    job.type("\x1a");
    ASSERT_EQ(job.event(), "stopped");
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    EXPECT_LT(job.out_file().size(), text.size()) << "Ctrl-Z did not stop the listing";
    job.tell_shell('b');
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_TRUE(job.out_file() == text);
    EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
}

// kill -TSTP and kill -CONT sent together (a shell's two kills, `fg`
// racing a Ctrl-Z, a monitor that stops and continues jobs), at many
// distances from each other, and kill -STOP with -CONT: ruxdoc is never
// left stopped, lists on, and the terminal's mode follows the job: taken
// while it runs in the foreground, as found while it does not. The shell
// takes the terminal when it sees a stop; the test gives it back.
TEST(RuxdocTerminal, StopAndContinueTogetherNeverLeaveItStopped)
{
    for (int stop : {SIGTSTP, SIGSTOP}) {
        SCOPED_TRACE(strsignal(stop));
        tty_job job({});
        job.feed("A");
        ASSERT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        std::string listed = "A";
        int stops = 0; // the shell saw the job stopped, between the two signals
        for (int round = 0; round < 160; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            // No time between the two, up to 300 microseconds (waited
            // for without a call to the system: the time ruxdoc takes to
            // give the terminal back and stop), or 10 ms, which the shell
            // sees as a stop.
            kill(job.pid(), stop);
            if (round % 8 == 7) {
                std::this_thread::sleep_for(10ms);
            } else if (round % 8 != 0) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((round * 37) % 300);
                while (std::chrono::steady_clock::now() < until) {
                }
            }
            kill(job.pid(), SIGCONT);
            // Running again within a second: a stop still there then
            // stays for good.
            ASSERT_TRUE(until_true([&] { return job.state() != 'T'; }, 1s)) << "left stopped";
            // The shell has seen the stop, if there was one, and taken
            // the terminal: it goes back to the job, without a signal.
            std::this_thread::sleep_for(20ms);
            stops += job.stops_seen();
            if (job.foreground_group() != job.pid()) {
                job.tell_shell('F');
                ASSERT_TRUE(until_true([&] { return job.foreground_group() == job.pid(); }));
            }
            // A byte: the job reads it and takes the terminal again if it
            // gave it back.
            const char byte = static_cast<char>('a' + round % 26);
            job.feed(std::string(1, byte));
            listed += byte;
            ASSERT_TRUE(job.screen_shows(listed)) << "it does not list on";
            EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken in the foreground";
        }
        job.end_document();
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(job.screen(), listed);
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
        EXPECT_GT(stops, 0) << "never stopped: the pairs did not test a stop";
    }
}

// The same pairs while the lanes list a large document into a file, the
// listing's thread following the foreground at every block while the
// stop watcher takes the terminal after each continue: the terminal is
// taken by one of them at a time, so that what is given back at the end
// is the mode found, and the listing is whole.
TEST(RuxdocTerminal, StopAndContinueWhileTheLanesList)
{
    temp_dir dir;
    std::string chunk, chunk_text;
    for (int i = 0; chunk.size() < 1'000'000; ++i) {
        chunk += std::to_string(i) + "\xF9\x09\x0A";
        chunk_text += std::to_string(i) + "th the \n";
    }
    std::string doc, text;
    for (int i = 0; i < 100; ++i) {
        doc += chunk;
        text += chunk_text;
    }
    const std::string path = dir.write("big.d0c", doc);
    for (int attempt = 0; attempt < 3; ++attempt) {
        tty_job job({.out = out_to::file, .args = {"F=" + path}, .fifo = false});
        ASSERT_TRUE(job.mode_becomes(false, 5s)) << "the mode is not taken";
        int pairs = 0;
        for (; job.alive(); ++pairs) {
            kill(job.pid(), SIGTSTP);
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((pairs * 37) % 300);
            while (std::chrono::steady_clock::now() < until) {
            }
            kill(job.pid(), SIGCONT);
            ASSERT_TRUE(until_true([&] { return job.state() != 'T'; }, 1s)) << "left stopped";
        }
        if (pairs < 30) continue; // over too soon: again
        EXPECT_EQ(job.event_past_stops(), "exit 0");
        EXPECT_TRUE(job.out_file() == text);
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode())) << "after " << pairs << " pairs";
        return;
    }
    ADD_FAILURE() << "the listing never lasted for 30 pairs";
}

// Each time ruxdoc takes the terminal (at its start in the foreground,
// when it becomes the foreground later), the mode it gives back is the
// mode the terminal had at that moment, not one it had before: a shell's
// line editor has the terminal in a mode of its own while a background
// job starts, and may set another while a job is stopped.
TEST(RuxdocTerminal, TheModeGivenBackIsTheOneFoundAtEachTake)
{
    struct {
        const char* name;
        bool foreground;  // where the job starts
        char stop;        // how it leaves the foreground: 0 never, 'z' Ctrl-Z, 'B' without a signal
        char back;        // how it comes back: 'f' fg (SIGCONT), 'F' without a signal
    } const cases[] = {
        {"started in the background, brought to the foreground without a signal", false, 0, 'F'},
        {"stopped by Ctrl-Z, fg", true, 'z', 'f'},
        {"moved to the background and back, without signals", true, 'B', 'F'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        termios editing{}; // the mode a line editor sets at its prompt
        termios later{};   // the mode it leaves when the job is given the terminal
        {
            tty_job probe({});
            editing = later = probe.found_mode();
        }
        editing.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
        editing.c_iflag &= static_cast<tcflag_t>(~ICRNL);
        later.c_cc[VERASE] = 0x08; // and one thing changed since the start
        later.c_iflag |= IXANY;

        job_options options{.foreground = c.foreground};
        tty_job job(options);
        if (!c.foreground) job.set_mode(editing);
        job.feed("A");
        EXPECT_TRUE(job.screen_shows("A"));
        if (c.stop == 'z') {
            ASSERT_TRUE(job.mode_becomes(false));
            job.type("\x1a");
            ASSERT_EQ(job.event(), "stopped");
            EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
            job.set_mode(editing); // the shell's prompt
        } else if (c.stop == 'B') {
            ASSERT_TRUE(job.mode_becomes(false));
            job.tell_shell('B');
            EXPECT_TRUE(until_true([&] { return job.foreground_group() != job.pid(); }));
            job.feed("B");
            EXPECT_TRUE(job.mode_becomes(true)) << "the mode is not given back";
            job.set_mode(editing);
        }
        // The shell reads its command, puts back a mode for it, and gives
        // the job the terminal.
        job.set_mode(later);
        job.tell_shell(c.back);
        EXPECT_TRUE(until_true([&] { return job.foreground_group() == job.pid(); }));
        job.feed("C");
        EXPECT_TRUE(until_true([&] { return (job.mode().c_lflag & ICANON) == 0; })) << "the mode is not taken";
        termios taken = job.mode();
        EXPECT_EQ(taken.c_cc[VERASE], 0x08) << "not made from the mode found when taken";
        EXPECT_NE(taken.c_iflag & IXANY, 0u) << "not made from the mode found when taken";
        job.end_document();
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_TRUE(same_mode(job.mode(), later)) << "the mode given back is not the one found at the take";
    }
}

// Onto a terminal the output is gathered: a document of 300,000 letters
// (no line feed, so no look at the clock) goes out in a write before
// each 64 KiB read of the document and one at the end, not in 300,000.
TEST(RuxdocTerminal, OutputOntoTheTerminalInFewWrites)
{
    temp_dir dir;
    const std::string text = times(30000, "abcdefghij");
    std::string doc = dir.write("doc", text);
    tty_job job({.args = {"F=" + doc}, .fifo = false});
    EXPECT_EQ(job.event(), "exit 0");
    EXPECT_TRUE(job.screen_shows(text));
    EXPECT_EQ(job.screen(), text);
    if (job.write_calls() < 0) GTEST_SKIP() << "needs root, to count an ended program's writes (/proc/PID/io)";
    EXPECT_GT(job.write_calls(), 0);
    EXPECT_LE(job.write_calls(), 8);
}

// A listing cut short in the middle of a line ends that line onto the
// terminal, so that the shell's prompt starts a line of its own: after
// Escape, or a read that failed, wherever the line stands, a margin's
// spaces included; a line already ended, or nothing listed, gets nothing
// more, and the document's own end is its own. Into a file the bytes are
// exactly those listed.
TEST(RuxdocTerminal, ACutLineIsEndedOnTheTerminalOnly)
{
    SKIP_UNDER_EMULATOR();
    struct {
        const char* name;
        std::vector<std::string> args;
        // Fed, and then (with Escape pressed) fed in one read, of which
        // the first byte is listed before the key is seen; or with no
        // `then`, the document's end.
        std::string fed, then;
        std::string screen; // onto the terminal, which shows LF as CR LF
        std::string file;
    } const cases[] = {
        {"Escape in the middle of a line", {}, "A", "BC", "AB\r\n", "AB"},
        {"Escape at a line's end", {}, "A", "\x0A" "B", "A\r\n", "A\n"},
        {"Escape after a margin", {"M=2"}, "A", "\x0A" "B", "  A\r\n  \r\n", "  A\n  "},
        {"Escape before anything is listed", {"P=2"}, "A", "\x0A" "B", "", ""},
        {"the document ends in a line", {}, "AB", "", "AB", "AB"},
    };
    for (const auto& c : cases) {
        for (out_to out : {out_to::terminal, out_to::file}) {
            SCOPED_TRACE(std::string(c.name) + (out == out_to::terminal ? ", onto the terminal" : ", into a file"));
            tty_job job({.out = out, .args = c.args});
            job.feed(c.fed);
            EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
            job.wait_idle();
            if (!c.then.empty()) {
                job.press("\x1b");
                job.feed(c.then);
            } else {
                job.end_document();
            }
            EXPECT_EQ(job.event(), "exit 0");
            EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), out == out_to::terminal ? c.screen : c.file);
        }
    }
    // A read that fails (the program's own memory at offset 0), after the
    // margin.
    for (out_to out : {out_to::terminal, out_to::file}) {
        SCOPED_TRACE(out == out_to::terminal ? "a failed read, onto the terminal" : "a failed read, into a file");
        tty_job job({.out = out, .args = {"M=2", "F=/proc/self/mem"}, .fifo = false});
        EXPECT_EQ(job.event(), "exit 1");
        EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), out == out_to::terminal ? "  \r\n" : "  ");
    }
}

// -- under a real interactive bash ------------------------------------------
//
// bash --norc --noprofile -i on a pseudo-terminal of its own, job control
// on; --noediting, so that bash reads its lines in the terminal's own mode
// (readline would set a mode of its own at each prompt) and the mode the
// test sees is the one ruxdoc leaves; or with line editing, where the test
// is about readline's mode. The test types at the keyboard and feeds the
// document through a FIFO.
class bash_session {
public:
    explicit bash_session(bool editing = false)
    {
        fifo_ = dir_.path() + "/doc";
        if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        int slave;
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        termios t;
        tcgetattr(slave, &t);
        t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        bash_ = fork();
        if (bash_ == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
            if (slave > 2) close(slave);
            std::string home = "HOME=" + dir_.path();
            const char* env[] = {"PS1=rux$ ", "HISTFILE=/dev/null", "TERM=dumb", "PATH=/usr/bin:/bin",
                                 home.c_str(), nullptr};
            if (editing) {
                execle("/bin/bash", "bash", "--norc", "--noprofile", "-i", nullptr, env);
            } else {
                execle("/bin/bash", "bash", "--norc", "--noprofile", "--noediting", "-i", nullptr, env);
            }
            _exit(127);
        }
        slave_ = slave;
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        if (!shows("rux$ ")) throw std::runtime_error("no prompt from bash: " + screen_);
        tcgetattr(slave_, &found_);
    }

    ~bash_session()
    {
        if (doc_ >= 0) close(doc_);
        if (job_ > 0) kill(job_, SIGKILL);
        kill(bash_, SIGKILL);
        waitpid(bash_, nullptr, 0);
        close(master_);
        close(slave_);
    }

    void type(const std::string& keys)
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    int queued_keys() const
    {
        int n = 0;
        return ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
    }

    // Types the command that lists the FIFO, and opens the FIFO once
    // ruxdoc has opened it (and `ready` holds): ruxdoc goes on from its
    // open then. The job's pid then.
    void start_ruxdoc(const std::string& after, const std::function<bool()>& ready = [] { return true; },
                      const std::string& before = "")
    {
        type((before.empty() ? shell_start(RUXDOC_BIN) : before + RUXDOC_BIN) + " F=" + fifo_ + after + "\n");
        ASSERT_TRUE(until_true(ready)) << "never ready to go on";
        ASSERT_TRUE(until_true([&] {
            doc_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return doc_ >= 0;
        })) << "ruxdoc did not open the document";
        fcntl(doc_, F_SETFL, 0);
        ASSERT_TRUE(until_true([&] { return (job_ = child_of(bash_)) > 0; }));
    }

    void feed(const std::string& bytes)
    {
        ASSERT_EQ(write(doc_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the terminal shows from `from` on, as it comes.
    bool shows(const std::string& text, std::size_t from = 0)
    {
        return until_true([&] {
            char buf[4096];
            ssize_t n;
            while ((n = read(master_, buf, sizeof buf)) > 0) screen_.append(buf, static_cast<std::size_t>(n));
            return screen_.find(text, from) != std::string::npos;
        }, 5s);
    }
    const std::string& screen() const { return screen_; }

    termios mode() const
    {
        termios t;
        tcgetattr(slave_, &t);
        return t;
    }
    bool mode_taken() const { return !same_mode(mode(), found_); }
    bool mode_becomes(bool taken)
    {
        return until_true([&] { return mode_taken() == taken; }, 5s);
    }
    bool in_foreground() const { return tcgetpgrp(master_) == job_; }
    // ruxdoc waits in a read of the document, everything fed taken.
    bool idle() const
    {
        int n = 0;
        return ioctl(doc_, FIONREAD, &n) == 0 && n == 0 && asleep_in(job_, std::to_string(job_), {SYS_read});
    }
    bool stopped() const
    {
        std::string state = proc_file("/proc/" + std::to_string(job_) + "/stat");
        std::size_t paren = state.rfind(')');
        return paren != std::string::npos && state.compare(paren + 2, 1, "T") == 0;
    }

    const std::string& dir() const { return dir_.path(); }

private:
    static pid_t child_of(pid_t parent)
    {
        pid_t found = -1;
        if (DIR* d = opendir("/proc")) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
                std::string stat;
                try {
                    stat = read_file(std::string("/proc/") + e->d_name + "/stat");
                } catch (const std::exception&) {
                    continue;
                }
                std::size_t paren = stat.rfind(')');
                if (paren == std::string::npos) continue;
                // After ")": the state, then the parent's pid.
                if (std::stol(stat.substr(paren + 4)) == parent) found = std::stoi(e->d_name);
            }
            closedir(d);
        }
        return found;
    }

    temp_dir dir_;
    std::string fifo_, screen_;
    termios found_{};
    int master_ = -1, slave_ = -1, doc_ = -1;
    pid_t bash_ = -1, job_ = -1;
};

// From the moment bash gives ruxdoc the terminal without a signal: at the
// next block ruxdoc takes it; a command typed then is neither echoed nor
// run by bash; Escape stops the listing; bash's prompt comes back with
// the terminal in bash's mode.
void keyboard_is_ruxdocs(bash_session& sh)
{
    ASSERT_TRUE(until_true([&] { return sh.in_foreground(); })) << "bash did not give the terminal";
    sh.feed("<two>");
    EXPECT_TRUE(sh.mode_becomes(true)) << "ruxdoc did not take the terminal";
    EXPECT_TRUE(until_true([&] { return sh.idle(); }));
    std::size_t mark = sh.screen().size();
    const std::string command = "touch " + sh.dir() + "/ran\n";
    sh.type(command);
    EXPECT_TRUE(until_true([&] { return sh.queued_keys() >= static_cast<int>(command.size()); }));
    sh.feed("<three>");
    EXPECT_TRUE(until_true([&] { return sh.idle() && sh.queued_keys() == 0; })) << "ruxdoc did not read the keys";
    sh.type("\x1b");
    EXPECT_TRUE(until_true([&] { return sh.queued_keys() >= 1; }));
    sh.feed("<four>");
    EXPECT_TRUE(sh.shows("rux$ ", mark)) << "no prompt after Escape";
    sh.type("echo status=$?\n");
    EXPECT_TRUE(sh.shows("status=0", mark));
    EXPECT_EQ(sh.screen().find("touch", mark), std::string::npos) << "the keys were echoed";
    EXPECT_NE(access((sh.dir() + "/ran").c_str(), F_OK), 0) << "bash ran the keys typed for ruxdoc";
    EXPECT_FALSE(sh.mode_taken());
    // The line that Escape cut is ended: the prompt starts a line.
    EXPECT_NE(sh.screen().find("<two><three><\r\nrux$ "), std::string::npos) << sh.screen();
}

// `ruxdoc F=FIFO &`, then `fg`.
TEST(RuxdocBash, BackgroundJobBroughtToTheForeground)
{
    SKIP_UNDER_EMULATOR();
    bash_session sh;
    sh.start_ruxdoc(" &");
    sh.feed("<one>");
    EXPECT_TRUE(sh.shows("<one>"));
    EXPECT_FALSE(sh.mode_taken()) << "a background job took the terminal";
    sh.type("fg\n");
    keyboard_is_ruxdocs(sh);
}

// `ruxdoc F=FIFO &` under bash with line editing: at its prompt readline
// has the terminal in a mode of its own (non-canonical, no echo), and that
// is the mode when the job starts; `fg` puts back bash's mode for commands
// and gives the job the terminal, and that is the mode ruxdoc must give
// back when it ends. (bash puts its own mode back after a job; a
// preloaded library notes the modes ruxdoc sets.)
TEST(RuxdocBash, UnderLineEditingTheModeGivenBackIsTheOneAtFg)
{
    SKIP_UNDER_EMULATOR();
    bash_session sh(true);
    const std::string modes = sh.dir() + "/modes";
    const std::string preload = std::string("ASAN_OPTIONS=verify_asan_link_order=0 RUX_NOTE_MODES=") + modes +
                                " LD_PRELOAD=" + FAIL_CALL_LIB + " ";
    // ruxdoc goes on from its open once bash has said the job's number,
    // shown its prompt and readline has set its mode again.
    const std::size_t mark = sh.screen().size();
    sh.start_ruxdoc(" &", [&] {
        if (!sh.shows("[1] ", mark)) return false;
        return sh.shows("rux$ ", sh.screen().find("[1] ", mark)) && (sh.mode().c_lflag & ICANON) == 0;
    }, preload);
    sh.feed("<one>");
    EXPECT_TRUE(sh.shows("<one>"));
    const std::size_t fg = sh.screen().size();
    sh.type("fg\n");
    ASSERT_TRUE(until_true([&] { return sh.in_foreground(); })) << "bash did not give the terminal";
    sh.feed("<two>");
    EXPECT_TRUE(until_true([&] { return std::filesystem::exists(modes); })) << "ruxdoc did not take the terminal";
    EXPECT_TRUE(until_true([&] { return sh.idle(); }));
    sh.type("\x1b");
    EXPECT_TRUE(until_true([&] { return sh.queued_keys() >= 1; }));
    sh.feed("<three>");
    EXPECT_TRUE(sh.shows("rux$ ", fg)) << "no prompt after Escape";
    // Taken once, given back once: bash's mode for commands.
    EXPECT_EQ(read_file(modes), "-icanon -echo\nicanon echo\n");
}

// `ruxdoc F=FIFO`, Ctrl-Z, `bg`, `fg`.
TEST(RuxdocBash, StoppedContinuedInTheBackgroundThenForeground)
{
    SKIP_UNDER_EMULATOR();
    bash_session sh;
    sh.start_ruxdoc("");
    sh.feed("<one>");
    EXPECT_TRUE(sh.mode_becomes(true));
    sh.type("\x1a");
    EXPECT_TRUE(sh.shows("Stopped"));
    EXPECT_FALSE(sh.mode_taken());
    sh.type("bg\n");
    EXPECT_TRUE(until_true([&] { return !sh.stopped(); }));
    sh.feed("<bg>");
    EXPECT_TRUE(sh.shows("<bg>"));
    EXPECT_FALSE(sh.mode_taken()) << "a job continued in the background took the terminal";
    sh.type("fg\n");
    keyboard_is_ruxdocs(sh);
}

} // namespace
