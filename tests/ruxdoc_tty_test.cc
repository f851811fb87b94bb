// The keyboard and the terminal's modes, on a real pseudo-terminal.
//
// Each test starts a small job-control shell as the session leader of a
// new pseudo-terminal; the shell starts ruxdoc as a job in its own
// process group, in the foreground or in the background, reports the
// job's stops and its end, and moves it to the foreground or the
// background when told, as a real shell does. The document is a FIFO that
// the test feeds, so that the test decides what ruxdoc has read when a
// key arrives.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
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
};

bool same_mode(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class tty_job {
public:
    explicit tty_job(const job_options& options)
    {
        fifo_ = dir_.path() + "/doc";
        if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        out_file_ = dir_.path() + "/out";

        int slave;
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        fcntl(slave, F_SETFD, FD_CLOEXEC); // the job gets it as 0 and 1 only
        // A terminal as a login leaves it: canonical input with echo.
        tcgetattr(slave, &found_);
        found_.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        tcsetattr(slave, TCSANOW, &found_);
        tcgetattr(slave, &found_);
        slave_ = dup(slave);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        fcntl(master_, F_SETFD, FD_CLOEXEC);

        int out_pipe[2], cmd_pipe[2], event_pipe[2];
        if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(cmd_pipe, O_CLOEXEC) != 0 || pipe2(event_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

        std::vector<std::string> words = {RUXDOC_BIN};
        if (options.fifo) words.push_back("F=" + fifo_);
        for (const std::string& a : options.args) words.push_back(a);

        shell_ = fork();
        if (shell_ == 0) {
            close(out_pipe[0]);
            close(cmd_pipe[1]);
            close(event_pipe[0]);
            run_shell(slave, options, words, out_pipe[1], cmd_pipe[0], event_pipe[1]);
        }
        close(slave);
        close(out_pipe[1]);
        close(cmd_pipe[0]);
        close(event_pipe[1]);
        out_pipe_ = out_pipe[0];
        cmd_ = cmd_pipe[1];
        events_ = event_pipe[0];
        if (options.fifo) {
            // Blocks until ruxdoc opens the document.
            doc_ = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        }
        fcntl(out_pipe_, F_SETFL, O_NONBLOCK);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        std::string first = event();
        if (first.rfind("pid ", 0) != 0) throw std::runtime_error("the shell said " + first);
        job_ = std::stoi(first.substr(4));
    }

    ~tty_job()
    {
        if (doc_ >= 0) close(doc_);
        kill(shell_, SIGKILL);
        waitpid(shell_, nullptr, 0);
        for (int fd : {master_, slave_, out_pipe_, cmd_, events_})
            if (fd >= 0) close(fd);
    }

    const termios& found_mode() const { return found_; }

    pid_t foreground_group() const { return tcgetpgrp(master_); }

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
    void press(const std::string& keys)
    {
        type(keys);
        EXPECT_TRUE(until([&] { return queued(slave_) >= static_cast<int>(keys.size()); }))
            << "the keys did not arrive";
    }

    // Waits until ruxdoc has taken everything fed to it and waits in a
    // read of the document for more: it has looked at the keyboard since
    // the last byte and has seen every key that was pressed before.
    void wait_idle()
    {
        EXPECT_TRUE(until([&] { return queued(doc_) == 0 && reading(); })) << "ruxdoc did not come to wait";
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

    // The shell's next report: "stopped", "exit N" or "signal N".
    std::string event(std::chrono::milliseconds limit = 10s)
    {
        struct pollfd p = {events_, POLLIN, 0};
        std::string line;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (poll(&p, 1, 10) <= 0) continue;
            char c;
            if (read(events_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return "timeout:" + line;
    }

    std::string out_file() const { return read_file(out_file_); }

private:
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
        std::string call = read_file("/proc/" + std::to_string(job_) + "/syscall");
        std::string state = read_file("/proc/" + std::to_string(job_) + "/stat");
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

    [[noreturn]] static void run_shell(int slave, const job_options& options,
                                       const std::vector<std::string>& words, int out_pipe,
                                       int cmd, int events)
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
            dup2(slave, 0);
            switch (options.out) {
            case out_to::terminal:
                dup2(slave, 1);
                break;
            case out_to::file: {
                std::string path = words[1].substr(2);
                path = path.substr(0, path.rfind('/')) + "/out";
                int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, 1);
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
            std::vector<char*> argv;
            for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        setpgid(job, job);
        if (options.foreground) tcsetpgrp(slave, job);
        auto say = [events](const std::string& s) {
            std::string line = s + "\n";
            if (write(events, line.data(), line.size()) < 0) _exit(1);
        };
        say("pid " + std::to_string(job));
        for (;;) {
            int status;
            pid_t got = waitpid(job, &status, WNOHANG | WUNTRACED);
            if (got == job) {
                if (WIFSTOPPED(status)) {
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
                if (c == 'f') tcsetpgrp(slave, job);
                kill(-job, SIGCONT); // 'f' and 'b' both continue it
            }
        }
    }

    temp_dir dir_;
    std::string fifo_, out_file_, screen_, piped_;
    termios found_{};
    int master_ = -1, slave_ = -1, out_pipe_ = -1, cmd_ = -1, events_ = -1, doc_ = -1;
    pid_t shell_ = -1;
    pid_t job_ = -1;
};

TEST(RuxdocTerminal, EscapeStopsBeforeTheNextByte)
{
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
        EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), "AB");
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
}

// Keys that are not Escape: a cursor key in both encodings, a function
// key, a letter, Return and the space bar. Each is pressed while ruxdoc
// waits for more of the document; onto the terminal every byte goes the
// general way, into a file the bytes between the keys take the listing's
// fast path, which a key stops and which must then go on exactly.
const char* const other_keys[] = {"\x1b[A", "\x1bOP", "\x1b[15~", "x", "\r", " "};

TEST(RuxdocTerminal, OtherKeysChangeNothing)
{
    for (out_to out : {out_to::terminal, out_to::file}) {
        SCOPED_TRACE(out == out_to::terminal ? "onto the terminal" : "into a file");
        tty_job job({.out = out, .args = {"M=1"}});
        job.feed("A");
        EXPECT_TRUE(job.mode_becomes(false)) << "the mode is not taken";
        std::string listed = " A";
        for (const char* key : other_keys) {
            job.wait_idle();
            job.press(key);
            job.feed("-the \xF9");
            listed += "-the th";
        }
        job.end_document();
        EXPECT_EQ(job.event(), "exit 0");
        EXPECT_EQ(out == out_to::terminal ? job.screen() : job.out_file(), listed);
        EXPECT_TRUE(same_mode(job.mode(), job.found_mode()));
    }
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
    EXPECT_EQ(job.screen(), "ABC");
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

} // namespace
