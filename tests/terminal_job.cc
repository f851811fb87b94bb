/*
 * Runs ruxdoc as a job on a pseudo-terminal and uses /proc to tell what its threads are doing, so
 * that a test can act at a known moment. The tty_job constructor forks a small shell, which forks
 * the job; the shell sends text lines back over an events pipe and takes one-letter commands from
 * another. The test holds the terminal's master side and the write end of the document's FIFO, and
 * its waits poll /proc, the terminal or the FIFO until a condition holds. bash_session does the
 * same with a real bash, where the job's pid has to be looked up among bash's children. Both keep
 * a copy of the terminal's mode from before ruxdoc takes it, as the measure for later comparisons.
 */
#include "tests/terminal_job.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A file of /proc, or nothing once the process is gone.
std::string proc_file(const std::string& path)
{
    try {
        // The process can end between two looks at it, so a failed read is an ordinary answer
        // here; callers find nothing in the empty string and report a gone process or thread.
        return read_file(path);
    } catch (const std::exception&) {
        return "";
    }
}

} // namespace

// The fields are counted from the last ')', since the name itself may hold spaces and parentheses.
// In "42 (a) b) S 7 ..." the last ')' is at 8, so the state is read at 10 and the parent, 7, from
// 12.
proc_status proc_state(pid_t pid, const std::string& task)
{
    const std::string stat =
        proc_file("/proc/" + std::to_string(pid) + (task.empty() ? "" : "/task/" + task) + "/stat");
    // "PID (NAME) S PPID ...", where the name may hold anything.
    const std::size_t paren = stat.rfind(')');
    proc_status status;
    // Also taken for the empty text of a process that is gone: the caller gets state 0 and parent
    // 0.
    if (paren == std::string::npos || paren + 4 >= stat.size()) return status;
    status.state = stat[paren + 2];
    status.parent = static_cast<pid_t>(std::strtol(stat.c_str() + paren + 4, nullptr, 10));
    return status;
}

namespace {

// True when the thread `task` of `pid` is in one of the system calls
// `calls`, asleep or stopped there.
bool in_call(pid_t pid, const std::string& task, std::initializer_list<long> calls)
{
    if (under_emulator()) throw std::logic_error("a job's system calls cannot be seen under an emulator: begin the test with SKIP_UNDER_EMULATOR()");
    // The file begins with the call's number in decimal while the thread is blocked in a call, and
    // reads "running" when it is not blocked. The space added below keeps call 7 from matching "72
    // ...".
    const std::string call = proc_file("/proc/" + std::to_string(pid) + "/task/" + task + "/syscall");
    for (long c : calls)
        if (call.rfind(std::to_string(c) + " ", 0) == 0) return true;
    return false;
}

} // namespace

// in_call alone also holds for a thread stopped inside the call; the state 'S' rules that out. The
// two files are read one after the other, so the answer is not a single snapshot.
bool asleep_in(pid_t pid, const std::string& task, std::initializer_list<long> calls)
{
    return in_call(pid, task, calls) && proc_state(pid, task).state == 'S';
}

// Goes by the name the thread gave itself; the kernel ends comm with a newline, hence the one in
// the comparison. Empty also when the process is gone.
std::string keyboard_thread(pid_t pid)
{
    if (under_emulator()) throw std::logic_error("a job's threads cannot be seen under an emulator: begin the test with SKIP_UNDER_EMULATOR()");
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (proc_file(dir + "/" + e->d_name + "/comm") == "ruxdoc keys\n") found = e->d_name;
        closedir(d);
    }
    return found;
}

// rchar counts the bytes that read calls have returned to the thread, and the number starts 7
// characters on, after "rchar: ". The result is -1 when the file cannot be read, which no waiting
// caller can mistake for progress.
long bytes_read(pid_t pid, const std::string& task)
{
    const std::string io = proc_file("/proc/" + std::to_string(pid) + "/task/" + task + "/io");
    const std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? -1 : std::strtol(io.c_str() + at + 7, nullptr, 10);
}

// Accepts a thread stopped in poll as well as one asleep there, which freeze_in_key_wait needs for
// its second look after SIGSTOP.
int keyboard_polls(pid_t pid)
{
    const std::string task = keyboard_thread(pid);
    if (task.empty() || !in_call(pid, task, poll_calls)) return -1;
    // "NUMBER FDS NFDS ...": poll's and ppoll's count of descriptors.
    const std::string call = proc_file("/proc/" + std::to_string(pid) + "/task/" + task + "/syscall");
    // In "7 0x7ffc10 0x3 ..." the spaces are at 1 and 10, and the hexadecimal text after the
    // second gives 3. If the thread has left the call since the check above, "running" has no
    // space: first + 1 wraps to 0, the second search fails too, and the result is -1.
    const std::size_t first = call.find(' '), second = call.find(' ', first + 1);
    return second == std::string::npos ? -1 : static_cast<int>(std::strtol(call.c_str() + second + 1, nullptr, 16));
}

void press_keys(int master, pid_t pid, const std::string& keys)
{
    const std::string task = keyboard_thread(pid);
    ASSERT_FALSE(task.empty()) << "ruxdoc has no keyboard thread";
    // Taken before the write, or keys read at once would already be in the count and the wait
    // below would never be satisfied.
    const long before = bytes_read(pid, task);
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    EXPECT_TRUE(until([&] {
        // Both parts are needed: the count shows that the keys were read, the sleep in poll that
        // the thread has finished with them.
        return bytes_read(pid, task) >= before + static_cast<long>(keys.size()) && asleep_in(pid, task, poll_calls);
    })) << "the keyboard's thread did not read the keys";
}

// Compares the four flag words and the control characters; line speeds are left out.
bool same_mode(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string cannot_run_as_nobody()
{
    if (geteuid() != 0) return "needs root, to run ruxdoc as another user";
    // Tried once for the whole test program, since the static keeps the first answer; 65534 is the
    // user run_shell changes to.
    static const std::string reason = cannot_start_as(65534, RUXDOC_BIN);
    return reason;
}

// -- a job on a pseudo-terminal ---------------------------------------------

tty_job::tty_job(const job_options& options)
{
    signal(SIGPIPE, SIG_IGN); // a job that ended early fails the test, not the test program
    // The FIFO has to exist before the fork, because the job opens it by name.
    fifo_ = dir_.path() + "/doc";
    if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    out_file_ = dir_.path() + "/out";
    writes_file_ = dir_.path() + "/writes";
    err_file_ = options.err_file ? dir_.path() + "/err" : "/dev/null";
    if (options.as_nobody) {
        // The other user must be able to pass through the folder and open the FIFO. chmod sets the
        // mode exactly, where the mode given to mkfifo is cut by the umask.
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
    // Read back, so that found_ is what the terminal really holds; mode_becomes compares against
    // it field by field.
    tcgetattr(slave, &found_);
    if (options.as_nobody && fchmod(slave, 0600) != 0) throw std::runtime_error("fchmod");
    // A descriptor of the test's own, through which it can read and set the mode and count queued
    // keys after the job has gone. dup does not copy the close-on-exec flag, so it is set again.
    slave_ = dup(slave);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFD, FD_CLOEXEC);

    int out_pipe[2], cmd_pipe[2], event_pipe[2];
    // Close-on-exec keeps these ends out of ruxdoc; the write end it needs as standard output is
    // given by dup2, whose copy is without the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(cmd_pipe, O_CLOEXEC) != 0 || pipe2(event_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

    std::vector<std::string> args;
    if (options.fifo) args.push_back(options.stdin_doc ? "F=-" : "F=" + fifo_);
    for (const std::string& a : options.args) args.push_back(a);
    const std::vector<std::string> words = start_words(RUXDOC_BIN, args);

    shell_ = fork();
    if (shell_ == 0) {
        // The shell never calls exec, so close-on-exec does not help it. Were it to keep the write
        // end of the command pipe, it could not see the end of file that tells it the test is
        // gone.
        close(out_pipe[0]);
        close(cmd_pipe[1]);
        close(event_pipe[0]);
        run_shell(slave, options, words, {fifo_, out_file_, writes_file_, err_file_}, out_pipe[1], cmd_pipe[0],
                  event_pipe[1]);
    }
    // The shell has its own copies. With this process's write ends closed, a read of the events
    // pipe can meet end of file once the shell is gone.
    close(slave);
    close(out_pipe[1]);
    close(cmd_pipe[0]);
    close(event_pipe[1]);
    out_pipe_ = out_pipe[0];
    cmd_ = cmd_pipe[1];
    events_ = event_pipe[0];
    // drain reads until nothing is left, which on a blocking descriptor would hang the test.
    fcntl(out_pipe_, F_SETFL, O_NONBLOCK);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    std::string first = event();
    if (first.rfind("pid ", 0) != 0) throw std::runtime_error("the shell said " + first);
    job_ = std::stoi(first.substr(4));
    if (options.fifo) open_document();
}

tty_job::~tty_job()
{
    if (doc_ >= 0) close(doc_);
    if (!ended_) kill(job_, SIGKILL); // not reaped yet: still the job's pid
    // The shell is this process's own child and has to be reaped here. SIGKILL works on it
    // although it ignores the terminal's signals.
    kill(shell_, SIGKILL);
    waitpid(shell_, nullptr, 0);
    for (int fd : {master_, slave_, out_pipe_, cmd_, events_})
        if (fd >= 0) close(fd);
}

termios tty_job::mode() const
{
    termios t;
    tcgetattr(slave_, &t);
    return t;
}

bool tty_job::mode_becomes(bool found, std::chrono::milliseconds limit) const
{
    return until([&] { return same_mode(mode(), found_) == found; }, limit);
}

// The FIFO is in blocking mode by now, so feeding more than it can hold waits until ruxdoc has
// read enough.
void tty_job::feed(const std::string& bytes)
{
    ASSERT_EQ(write(doc_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// This is the FIFO's only writer, so closing it gives ruxdoc end of file. The -1 keeps the
// destructor from closing the number again, and makes queued(doc_) fail, so wait_idle can no
// longer succeed after this.
void tty_job::end_document()
{
    close(doc_);
    doc_ = -1;
}

void tty_job::type(const std::string& keys)
{
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

// In canonical mode Linux counts only finished lines here, so keys without a newline are seen only
// when the terminal is in non-canonical mode.
void tty_job::type_queued(const std::string& keys)
{
    type(keys);
    EXPECT_TRUE(until([&] { return queued(slave_) >= static_cast<int>(keys.size()); }))
        << "the keys did not arrive";
}

void tty_job::wait_idle()
{
    // An empty FIFO alone is not enough, as ruxdoc may still be working on the last bytes; asleep
    // in its next read, it has finished with them. The other threads must be back in poll as well.
    EXPECT_TRUE(until([&] { return queued(doc_) == 0 && reading() && watchers_in(poll_calls); }))
        << "ruxdoc did not come to wait";
}

std::vector<std::string> tty_job::other_threads() const
{
    if (under_emulator()) throw std::logic_error("a job's threads cannot be counted under an emulator: begin the test with SKIP_UNDER_EMULATOR()");
    std::vector<std::string> tasks;
    std::string dir = "/proc/" + std::to_string(job_) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The main thread's id is the process id, so this leaves out the main thread.
            if (name == "." || name == ".." || name == std::to_string(job_)) continue;
            tasks.push_back(name);
        }
        closedir(d);
    }
    return tasks;
}

// Also true when there is no other thread, or when the job is gone and its list is empty.
bool tty_job::watchers_in(std::initializer_list<long> calls) const
{
    for (const std::string& t : other_threads())
        if (!asleep_in(job_, t, calls)) return false;
    return true;
}

bool tty_job::freeze_in_key_wait()
{
    // A job that ends is noticed at once instead of costing the full 5 seconds.
    if (!until([&] { return in_key_wait(job_) || !alive(); }, 5s) || !alive()) return false;
    kill(job_, SIGSTOP);
    // The stop may land just after the thread left the wait, so the wait is checked again once the
    // shell has reported the stop. If only this last check fails, the job is left stopped.
    return event() == "frozen" && in_key_wait(job_);
}

char tty_job::state() const
{
    return proc_state(job_).state;
}

// A stopped job counts as alive; one that has ended but is not yet reaped does not.
bool tty_job::alive() const
{
    const char s = proc_state(job_).state;
    return s != '\0' && s != 'Z';
}

// Searches everything shown since the start, so text that appeared earlier matches at once.
bool tty_job::screen_shows(const std::string& text, std::chrono::milliseconds limit)
{
    return until([&] { return screen().find(text) != std::string::npos; }, limit);
}

// Does not wait: with "stopped" and "frozen" in the pipe it returns 2, and with an empty pipe 0. A
// report of the job's end is taken from the pipe and thrown as an error.
int tty_job::stops_seen()
{
    for (int n = 0;; ++n) {
        struct pollfd p = {events_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return n;
        std::string line = event();
        if (line != "stopped" && line != "frozen") throw std::runtime_error("the shell said " + line);
    }
}

// A timeout is not a stop either, so it is returned to the caller as "timeout:".
std::string tty_job::event_past_stops()
{
    for (;;) {
        std::string line = event();
        if (line != "stopped" && line != "frozen") return line;
    }
}

// Reads one byte at a time, so that a following report stays in the pipe for the next call, where
// stops_seen can poll for it. On a timeout or end of file the result is "timeout:" with the part
// of a line read so far.
std::string tty_job::event(std::chrono::milliseconds limit)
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
            // From here on the shell has reaped the job and the pid may belong to another process,
            // so the destructor must not signal it.
            if (line.rfind("exit ", 0) == 0 || line.rfind("signal ", 0) == 0) ended_ = true;
            return line;
        }
        line += c;
    }
    return "timeout:" + line;
}

void tty_job::open_document()
{
    auto end = std::chrono::steady_clock::now() + 20s;
    // Opening a FIFO for writing without blocking fails with ENXIO as long as nobody has it open
    // for reading; that is the one error worth another try.
    while ((doc_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO) throw std::runtime_error("cannot open the document's FIFO: " + std::string(std::strerror(errno)));
        struct pollfd p = {events_, POLLIN, 0};
        // The 5 ms are also the pause between two tries.
        if (poll(&p, 1, 5) > 0) {
            std::string said = event();
            // A job that could not start says why, and the shell then reports its exit, so both
            // lines are joined, as in "start of NAME: No such file or directory; then exit 127".
            if (said.rfind("start ", 0) == 0) said += "; then " + event();
            throw std::runtime_error("the job ended before ruxdoc opened its document: " + said +
                                     (screen().empty() ? "" : "; the terminal shows: " + screen()));
        }
        if (std::chrono::steady_clock::now() > end)
            throw std::runtime_error("ruxdoc did not open its document within 20 s");
    }
    fcntl(doc_, F_SETFL, 0); // writes wait, as the test means them to
}

int tty_job::queued(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

bool tty_job::reading() const
{
    return asleep_in(job_, std::to_string(job_), {SYS_read});
}

// Needs a non-blocking descriptor. Adds what has come to `seen` and returns all of it, so a caller
// sees the output from the beginning each time.
const std::string& tty_job::drain(int fd, std::string& seen)
{
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) seen.append(buf, static_cast<std::size_t>(n));
    return seen;
}

void tty_job::run_shell(int slave, const job_options& options, const std::vector<std::string>& words,
                        const job_files& files, int out_pipe, int cmd, int events)
{
    // A new session has no controlling terminal, which TIOCSCTTY requires of its caller, and makes
    // this process the leader that may take one.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    // While the job has the terminal the shell is in a background group, where tcsetpgrp would
    // raise SIGTTOU and stop it. The signals of keys are ignored because they reach the shell when
    // it holds the foreground itself.
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    if (options.stopped_at_random) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Settings already there are kept and this one goes last: "a=1" becomes
        // "a=1:detect_leaks=0".
        const std::string without = (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
        setenv("ASAN_OPTIONS", without.c_str(), 1);
    }
    pid_t job = fork();
    if (job == 0) {
        // Done here and again in the shell after the fork, since either may run first and both
        // need the group to exist before they hand it the terminal.
        setpgid(0, 0);
        // Must come before the signals are reset: the new group is still in the background, and
        // SIGTTOU at its default would stop the job here.
        if (options.foreground) tcsetpgrp(slave, getpid());
        // Ignored signals stay ignored across exec, so without this ruxdoc would inherit the
        // shell's choices and the test program's ignored SIGPIPE. The signals the test wants
        // ignored are set afterwards and so win.
        for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
        for (int sig : options.ignored) signal(sig, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int sig : options.blocked) sigaddset(&blocked, sig);
        // The signal mask too is kept across exec.
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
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
        // This and the output file are opened before the change of user, while the job may still
        // create files in the test's folder.
        int err = open(files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(err);
        close(slave);
        // What keeps the job from starting is said on the events pipe.
        auto cannot = [events](const char* what, int code) {
            // Sent over the events pipe, which is still open because exec has not succeeded. _exit
            // leaves without running the exit handlers copied from the test program.
            std::string line = std::string("start ") + what + ": " + std::strerror(errno) + "\n";
            if (write(events, line.data(), line.size()) < 0) _exit(code);
            _exit(code);
        };
        // putenv keeps the pointer instead of copying; the strings live in this process's copy of
        // the options until exec.
        for (const std::string& assignment : options.env) putenv(const_cast<char*>(assignment.c_str()));
        // The user is changed last, because after setuid the process no longer has the right to
        // change its groups.
        if (options.as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            cannot("as user 65534", 126);
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp has failed.
        cannot(options.as_nobody ? ("of " + words[0] + " as user 65534").c_str() : ("of " + words[0]).c_str(), 127);
    }
    setpgid(job, job);
    if (options.foreground) tcsetpgrp(slave, job);
    auto say = [events](const std::string& s) {
        std::string line = s + "\n";
        // SIGPIPE is ignored since the constructor, so when the test no longer reads, the write
        // fails and the shell ends here.
        if (write(events, line.data(), line.size()) < 0) _exit(1);
    };
    say("pid " + std::to_string(job));
    for (;;) {
        // Ended and not yet reaped: its counts are still there.
        siginfo_t info{};
        // WNOWAIT looks at the ended job without reaping it, which keeps its /proc entry. When
        // nothing has ended the call also returns 0, and the zeroed si_pid tells the two apart.
        if (waitid(P_PID, static_cast<id_t>(job), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == job) {
            std::string io = proc_file("/proc/" + std::to_string(job) + "/io");
            std::size_t at = io.find("syscw: ");
            // With "syscw: 12" at 30 and its newline at 39, this takes 39 - 30 - 7 = 2 characters
            // from 37: "12".
            std::string count = at == std::string::npos ? "-1" : io.substr(at + 7, io.find('\n', at) - at - 7);
            int fd = open(files.writes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || write(fd, count.data(), count.size()) < 0) _exit(1);
            close(fd);
        }
        int status;
        pid_t got = waitpid(job, &status, WNOHANG | WUNTRACED);
        if (got == job) {
            // A SIGSTOP leaves the terminal with the job, so that a plain SIGCONT lets it go on
            // where it was; the other stops are treated as a shell treats Ctrl-Z.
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
        // Waits at most 5 ms for a command, which also sets how often the job is looked at.
        if (poll(&p, 1, 5) > 0) {
            char c;
            // End of file means the test has closed its end or is gone.
            if (read(cmd, &c, 1) != 1) _exit(0);
            switch (c) {
            case 'f': // fg of a stopped job: the terminal, then SIGCONT
                // The terminal is given first: a job continued while still in the background could
                // be stopped again as soon as it touches the terminal. The negative pid signals
                // the whole group.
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

// -- a real interactive bash ------------------------------------------------

bash_session::bash_session(bool editing)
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
        // Ignored and blocked signals would pass through exec into bash and on to its jobs.
        for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT, SIGPIPE}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
        // A slave numbered 0 to 2 is itself one of the standard descriptors and must stay open.
        if (slave > 2) close(slave);
        std::string home = "HOME=" + dir_.path();
        // The prompt is fixed so that the wait below can recognise it.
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
    // Read only after the prompt, so that with line editing on this is the mode readline has set.
    tcgetattr(slave_, &found_);
}

bash_session::~bash_session()
{
    if (doc_ >= 0) close(doc_);
    // job_ stays -1 until a child has been found, and kill with -1 would signal every process it
    // is allowed to.
    if (job_ > 0) kill(job_, SIGKILL);
    kill(bash_, SIGKILL);
    waitpid(bash_, nullptr, 0);
    close(master_);
    close(slave_);
}

void bash_session::type(const std::string& keys)
{
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

int bash_session::queued_keys() const
{
    int n = 0;
    return ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
}

void bash_session::start_ruxdoc(const std::string& after, const std::function<bool()>& ready,
                                const std::string& before)
{
    // `before` is put directly in front of the program, so it must bring its own space or
    // separator, and `after` likewise: " &" starts the job in the background.
    type((before.empty() ? shell_start(RUXDOC_BIN) : before + RUXDOC_BIN) + " F=" + fifo_ + after + "\n");
    ASSERT_TRUE(until(ready)) << "never ready to go on";
    ASSERT_TRUE(until([&] {
        doc_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return doc_ >= 0;
    })) << "ruxdoc did not open the document";
    fcntl(doc_, F_SETFL, 0);
    // Until bash has a child, child_of gives -1 and the search is repeated.
    ASSERT_TRUE(until([&] { return (job_ = child_of(bash_)) > 0; }));
}

void bash_session::feed(const std::string& bytes)
{
    ASSERT_EQ(write(doc_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Only this function reads the terminal; screen() returns what earlier calls collected. Passing
// the size of screen() as `from` before typing leaves out older matches.
bool bash_session::shows(const std::string& text, std::size_t from)
{
    return until([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) screen_.append(buf, static_cast<std::size_t>(n));
        return screen_.find(text, from) != std::string::npos;
    }, 5s);
}

termios bash_session::mode() const
{
    termios t;
    tcgetattr(slave_, &t);
    return t;
}

bool bash_session::mode_becomes(bool taken)
{
    return until([&] { return mode_taken() == taken; }, 5s);
}

// A single look, without waiting, at the FIFO and the main thread; unlike tty_job::wait_idle it
// does not ask what the keyboard's thread is doing.
bool bash_session::idle() const
{
    int n = 0;
    return ioctl(doc_, FIONREAD, &n) == 0 && n == 0 && asleep_in(job_, std::to_string(job_), {SYS_read});
}

bool bash_session::stopped() const
{
    return proc_state(job_).state == 'T';
}

// Looks at every numbered entry of /proc. With several children the last one listed is returned,
// with none -1; a process that vanishes during the scan shows parent 0 and does not match.
pid_t bash_session::child_of(pid_t parent)
{
    pid_t found = -1;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            const auto pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
            if (proc_state(pid).parent == parent) found = pid;
        }
        closedir(d);
    }
    return found;
}
