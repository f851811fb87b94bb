/*
 * Starts programs as child processes and collects what they write and how they end. run() connects
 * the child to two pipes and drains them with poll(), while run_on_terminal() gives it a
 * pseudo-terminal and reads the master side. Both get their words from start_words(), which puts
 * the emulator in front where it is needed, and both finish in wait_for(). A child whose setup
 * fails exits with 126, and one whose exec fails with 127. The other functions prepare tests:
 * shell commands, environment variables, locales and a temporary folder.
 */
#include "tests/process.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <grp.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads errno, so call it straight after the failing call, before another can change it.
void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Waits for the child `pid` and puts how it ended into `result`.
void wait_for(pid_t pid, run_result& result)
{
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR) fail("waitpid");
    // A child either exits or is killed, so one of the two fields keeps its default.
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
}

// The words of `program` and `args` as execv takes them.
struct argv_words {
    // The pointers lead into this object's own `strings`, so those must not change afterwards, and
    // a copy of the object would still point into the first.
    explicit argv_words(const std::vector<std::string>& words) : strings(words)
    {
        for (std::string& w : strings) pointers.push_back(w.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

} // namespace

const std::vector<std::string>& emulator()
{
    // Split once, at the first call. Repeated blanks give no empty words: "a  b" gives "a" and
    // "b".
    static const std::vector<std::string> words = [] {
        std::vector<std::string> split;
        std::string all = RUXDOC_EMULATOR; // words separated by blanks
        for (std::size_t at = 0; at < all.size();) {
            std::size_t end = all.find(' ', at);
            if (end == std::string::npos) end = all.size();
            if (end > at) split.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return split;
    }();
    return words;
}

bool under_emulator()
{
    return !emulator().empty();
}

namespace {

// The machine an ELF file is built for (its e_machine, the same bytes in
// either byte order as long as both files share it), or empty.
std::string elf_machine(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    unsigned char header[20] = {};
    ssize_t got = read(fd, header, sizeof header);
    close(fd);
    // A script or a file too short gives "", which does not match an ELF machine, so it is started
    // without the emulator.
    if (got != sizeof header || std::memcmp(header, "\x7f" "ELF", 4) != 0) return "";
    // Bytes 4 and 5 are the ELF class and byte order, 18 and 19 the machine; all four must agree
    // for two files to match.
    return std::string(reinterpret_cast<char*>(header) + 4, 2) + std::string(reinterpret_cast<char*>(header) + 18, 2);
}

} // namespace

std::vector<std::string> start_words(const std::string& program, const std::vector<std::string>& args)
{
    // The emulator shows this program's own file as /proc/self/exe.
    static const std::string own_machine = elf_machine("/proc/self/exe");
    std::vector<std::string> words;
    if (under_emulator() && elf_machine(program) == own_machine) words = emulator();
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

std::string shell_start(const std::string& program)
{
    // Words are joined without quoting, so a path with blanks or shell characters would be split
    // or misread.
    std::string command;
    for (const std::string& word : emulator()) command += word + " ";
    return command + program;
}

std::string shell_exec(const std::string& program, const std::string& preload, const std::string& through)
{
    // Set this way, the variable reaches `through` as well, and the program inherits it from
    // there.
    if (!under_emulator()) return "LD_PRELOAD=" + preload + " exec " + through + program;
    std::string command = "exec " + through;
    for (const std::string& word : emulator()) {
        command += word + " ";
        // Compares addresses, not text, so the option goes in once, right after the emulator's own
        // name, even if a later word is spelled the same.
        if (&word == &emulator().front()) command += "-E LD_PRELOAD=" + preload + " ";
    }
    return command + program;
}

std::string cannot_start_as(unsigned uid, const std::string& program)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) fail("pipe");
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        int error = 0;
        // Groups and gid go first, since after setuid() the process has no right to change them.
        // access() checks the real user id, which setuid() by root changes too.
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) error = errno;
        else if (access(program.c_str(), under_emulator() ? X_OK | R_OK : X_OK) != 0) error = errno;
        // _exit() skips the exit handlers and buffered output copied from the parent, which would
        // otherwise run or appear twice.
        if (write(report[1], &error, sizeof error) != sizeof error) _exit(1);
        _exit(0);
    }
    // With this end still open here, a child that died without reporting would leave the read
    // below waiting forever.
    close(report[1]);
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    run_result ended;
    wait_for(pid, ended);
    if (got != sizeof error) return "could not ask as user " + std::to_string(uid);
    if (error == 0) return "";
    return "user " + std::to_string(uid) + " cannot start " + program + " (" + std::strerror(error) +
           "): the build is in a folder that user cannot reach";
}

run_result run(const std::string& program, const std::vector<std::string>& args,
               const run_options& options)
{
    int out_pipe[2], err_pipe[2];
    // Close-on-exec removes the child's original pipe ends at exec, while the dup2() copies on 1
    // and 2 stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe");

    // Built before the fork, so that the child does not have to allocate memory for it.
    argv_words argv(start_words(program, args));

    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        // The child starts as a shell would start it, whatever this
        // process inherited.
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) signal(sig, SIG_DFL);
        // The signal mask outlives exec, so a signal blocked in this process would stay blocked in
        // the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const char* in = options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str();
        int in_fd = open(in, O_RDONLY);
        if (in_fd < 0 || dup2(in_fd, 0) < 0) _exit(126);
        if (options.stdout_path.empty()) {
            dup2(out_pipe[1], 1);
        } else {
            // The pipe then gets no writer after exec, so the parent sees its end at once and
            // `out` stays empty.
            int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        }
        dup2(err_pipe[1], 2);
        // Comes after the opens, so relative stdin and stdout paths go by the old folder, but a
        // relative `program` is looked up from the new one.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        execvp(argv.pointers[0], argv.pointers.data());
        _exit(127);
    }
    // The parent's write ends must go, or the reads below would never see the end of the pipes.
    close(out_pipe[1]);
    close(err_pipe[1]);

    run_result result;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buf[65536];
    // Both pipes are drained together: reading one to its end first could hang, with the child
    // blocked on the other once that is full.
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up may come with bytes still in the pipe, so it leads to a read as well; the
            // read that returns 0 is what closes it. poll() skips the entries set to -1.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // Ended, not yet reaped: its counts are still there.
    siginfo_t info;
    // WNOWAIT leaves the child unreaped, which keeps its /proc folder in place until wait_for()
    // below.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0)
        if (errno != EINTR) fail("waitid");
    std::string io;
    try {
        io = read_file("/proc/" + std::to_string(pid) + "/io");
    } catch (const std::exception&) {
        // An ordinary user may not read it once the process has ended.
    }
    std::size_t at = io.find("syscw: ");
    // The label is 7 characters long, so "syscw: 12" gives 12; without it the count stays -1.
    if (at != std::string::npos) result.write_calls = std::stol(io.substr(at + 7));
    wait_for(pid, result);
    return result;
}

run_result run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                           const std::string& stdin_path, const std::string& cwd)
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) fail("openpty");
    argv_words argv(start_words(program, args));
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        // The terminal is the program's controlling terminal, as a
        // person's is.
        setsid();
        // Works for a session leader that has no controlling terminal yet, which is why setsid()
        // comes first.
        ioctl(slave, TIOCSCTTY, 0);
        int in = open(stdin_path.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0) _exit(126);
        dup2(slave, 1);
        dup2(slave, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execvp(argv.pointers[0], argv.pointers.data());
        _exit(127);
    }
    // An open slave here would keep the terminal alive, and the read loop would not end with the
    // program.
    close(slave);
    run_result result;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // EIO: the program and its terminal are gone
        // Both outputs arrive mixed in the order written, and `err` stays empty.
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    wait_for(pid, result);
    return result;
}

temp_dir::temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ruxdoc-test-XXXXXX";
    // mkdtemp() writes the chosen name over the X's in place, so `pattern` is the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
}


std::string system_reason(unsigned long code)
{
    return std::strerror(static_cast<int>(code));
}

env_for_programs::env_for_programs(const std::string& name, const std::string& value) : name_(name)
{
    const char* was = std::getenv(name.c_str());
    had_ = was != nullptr;
    // Copied before setenv(), which may make the pointer from getenv() invalid. `had_` tells an
    // empty variable from an unset one.
    if (had_) was_ = was;
    setenv(name.c_str(), value.c_str(), 1);
}

env_for_programs::~env_for_programs()
{
    // Two objects for the same name must go in the reverse order of their making, or the older
    // value is not what remains.
    if (had_)
        setenv(name_.c_str(), was_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

bool have_locale(const std::string& name, const std::string& codeset)
{
    // Copied, since the next setlocale() may overwrite the string. The locale changes for the
    // whole process until it is put back, so no other thread should depend on it meanwhile.
    const std::string was = std::setlocale(LC_CTYPE, nullptr);
    // nl_langinfo() answers for the locale in force, so it has to come after the switch.
    const bool have = std::setlocale(LC_CTYPE, name.c_str()) != nullptr && nl_langinfo(CODESET) == codeset;
    std::setlocale(LC_CTYPE, was.c_str());
    return have;
}
